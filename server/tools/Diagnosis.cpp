#include "server/tools/Diagnosis.h"

#include "classic/ClassicStatus.h"
#include "locks/Utf8Text.h"
#include "netclient/FramedLink.h"
#include "netclient/Hello.h"
#include "netclient/LockClient.h"
#include "protocol/Message.h"
#include "server/network/EndpointText.h"
#include "store/PublishedKeys.h"
#include "tls/HandshakeFailure.h"

#include <fmt/format.h>

#include <cctype>

namespace yelk::server {

namespace {

using Check = DiagnosisStep::Check;
using Outcome = DiagnosisStep::Outcome;
using asio::ip::tcp;
using lockcomp::classicStatusOf;
using netclient::Failure;
using netclient::NetError;

// A console shows the classic component's status for each outcome.
const std::int16_t unreachableStatus = classicStatusOf(Failure::Unreachable);
const std::int16_t exchangeStatus = classicStatusOf(Failure::Exchange);
const std::int16_t noSeatStatus = classicStatusOf(Failure::NoSeat);
const std::int16_t noLockStatus = classicStatusOf(Failure::NoLock);

using Link = netclient::FramedLink;

class Diagnosis
{
public:
    explicit Diagnosis(const DiagnosisOptions& options) : m_options(options) {}

    std::vector<DiagnosisStep> run(std::string_view server)
    {
        (void)(parse(server) && lookUp() && connect() && startTls() && handshake() && seats() && login());
        return std::move(m_steps);
    }

private:
    // Findings quote what the server said, shown escaped: the program answering may be anyone's.
    bool pass(Check check, std::string_view finding)
    {
        m_steps.push_back({check, Outcome::Passed, locks::visibleText(finding), 0});
        return true;
    }
    bool fail(Check check, std::string_view finding, std::int16_t status)
    {
        m_steps.push_back({check, Outcome::Failed, locks::visibleText(finding), status});
        return false;
    }

    Link::Clock::time_point after(std::chrono::milliseconds timeout) const
    {
        return Link::Clock::now() + timeout;
    }

    bool parse(std::string_view server)
    {
        try {
            m_address = netclient::ServerAddress::parse(server);
        } catch (const NetError& error) {
            return fail(Check::Address, error.what(), classicStatusOf(error.failure()));
        }
        return pass(Check::Address, "\"" + std::string(server) + "\" names port " +
                                        std::to_string(m_address.port) + " of " + m_address.host + ".");
    }

    bool lookUp()
    {
        const Link::Resolved resolved = m_link.resolve(m_address, after(m_options.connectTimeout));
        switch (resolved.failure) {
        case Link::Resolved::Failure::None:
            break;
        case Link::Resolved::Failure::TimedOut:
            return fail(
                Check::NameLookup,
                "Looking up the name " + m_address.host +
                    " took too long: this computer's name service "
                    "(DNS) does not answer. Check its network settings, or give the server's IP address.",
                unreachableStatus);
        case Link::Resolved::Failure::NameNotFound:
            return fail(Check::NameLookup,
                        "The name " + m_address.host +
                            " is not known to this computer (DNS or /etc/hosts): "
                            "check the spelling, or give the server's IP address.",
                        unreachableStatus);
        }
        m_endpoints = resolved.endpoints;
        if (resolved.literal)
            return pass(Check::NameLookup,
                        m_address.host + " is an IP address: there is no name to look up.");
        std::string addresses;
        for (const tcp::endpoint& endpoint : m_endpoints)
            addresses += (addresses.empty() ? "" : ", ") + endpoint.address().to_string();
        return pass(Check::NameLookup, m_address.host + " is " + addresses + ".");
    }

    // Each address gets the whole connect timeout, so that one silent address does not hide the
    // findings on the others.
    bool connect()
    {
        std::string failures;
        for (const tcp::endpoint& endpoint : m_endpoints) {
            const std::string where = endpointText(endpoint);
            const Link::Connected connected = m_link.connect({endpoint}, after(m_options.connectTimeout));
            switch (connected.failure()) {
            case Link::Connected::Failure::None:
                m_connected = endpoint;
                return pass(Check::Connection, "Something accepts connections on " + where + ".");
            case Link::Connected::Failure::TimedOut:
                failures += where + " did not answer within " + seconds(m_options.connectTimeout) +
                            ": a firewall drops the connection, or the computer is off or out of reach. ";
                break;
            case Link::Connected::Failure::Refused:
                failures +=
                    "Nothing accepts connections on " + where +
                    ": the lock server is not running there, listens on another port, or serves only its "
                    "own computer (it listens on 127.0.0.1 unless started with --listen 0.0.0.0 or ::); "
                    "a firewall may also reject the port. ";
                break;
            case Link::Connected::Failure::Failed:
                failures +=
                    "Connecting to " + where + " failed: " + connected.attempts.back().error.message() + ". ";
                break;
            }
        }
        failures.pop_back();
        return fail(Check::Connection, failures, unreachableStatus);
    }

    bool startTls()
    {
        const std::string where = endpointText(m_connected);
        const Link::Handshaken handshaken = m_link.handshake(after(m_options.connectTimeout));
        switch (handshaken.failure) {
        case Link::Handshaken::Failure::None:
            break;
        case Link::Handshaken::Failure::TimedOut:
            return fail(Check::Tls,
                        "The program on " + where + " did not finish a TLS handshake within " +
                            seconds(m_options.connectTimeout) + ": it is not a lock server of this version.",
                        unreachableStatus);
        case Link::Handshaken::Failure::Tls:
            switch (handshaken.tls) {
            case tls::HandshakeFailure::NoTls:
                return fail(Check::Tls,
                            "The program on " + where +
                                " does not speak TLS: it is a lock server of an older version (protocol 1), "
                                "which consoles of this version cannot use, or another program. Update the "
                                "lock server.",
                            exchangeStatus);
            case tls::HandshakeFailure::Closed:
                return fail(Check::Tls,
                            "The program on " + where +
                                " closed the connection during the TLS handshake: it is not a lock server "
                                "of this version (an older one, or another program).",
                            exchangeStatus);
            case tls::HandshakeFailure::Failed:
                break;
            }
            return fail(Check::Tls,
                        "The TLS handshake with " + where +
                            " failed: " + tls::describeHandshakeFailure(handshaken.error) + ".",
                        exchangeStatus);
        case Link::Handshaken::Failure::Unusable:
            return fail(Check::Tls,
                        "The TLS session with " + where + " is unusable: " + handshaken.reason + ".",
                        exchangeStatus);
        }
        return pass(Check::Tls,
                    where + " speaks TLS 1.3. Its certificate's SHA-256 fingerprint is " +
                        handshaken.fingerprint +
                        ": it must match the one the lock server logs at start (\"TLS certificate\"); if "
                        "it does not, something between here and the server answers in its place.");
    }

    bool handshake()
    {
        const std::string where = endpointText(m_connected);
        const Link::Greeted greeted =
            m_link.hello(netclient::helloMessage("yelk-lockserver diagnose", "yelk-lockserver"),
                         after(m_options.callTimeout));
        m_link.close();
        std::string problem;
        switch (greeted.failure) {
        case Link::Greeted::Failure::None:
            return pass(
                Check::Protocol,
                fmt::format("A lock server answers on {} and speaks protocol version {}, as the console's "
                            "components do.",
                            where, protocol::protocolVersion));
        case Link::Greeted::Failure::NotTaken:
            problem = "took no greeting";
            break;
        case Link::Greeted::Failure::TimedOut:
            problem = "did not answer the greeting within " + seconds(m_options.callTimeout);
            break;
        case Link::Greeted::Failure::Closed:
            problem = "closed the connection without answering the greeting";
            break;
        case Link::Greeted::Failure::NotLockProtocol:
            problem = "answered something other than the lock protocol";
            break;
        case Link::Greeted::Failure::WelcomedOtherVersion:
        case Link::Greeted::Failure::UnsupportedVersion:
            return fail(
                Check::Protocol,
                fmt::format("The lock server on {} speaks protocol version {}, the console's components "
                            "speak {}: install matching versions of the server and the console.",
                            where, protocol::clientText(greeted.versions.dump()), protocol::protocolVersion),
                exchangeStatus);
        case Link::Greeted::Failure::AccessDenied:
            return fail(Check::Protocol,
                        "The lock server on " + where +
                            " refuses this computer: " + greeted.message.value_or("") +
                            ". Its operator decides who is served (--allow, --deny, blocks).",
                        unreachableStatus);
        case Link::Greeted::Failure::Refused:
            return fail(Check::Protocol,
                        "The lock server on " + where +
                            " refused the handshake: " + greeted.message.value_or(""),
                        unreachableStatus);
        }
        return fail(Check::Protocol,
                    "The program on " + where + " " + problem +
                        ": it is not a lock server (another program may use the port).",
                    unreachableStatus);
    }

    bool seats()
    {
        const std::string model(locks::modelName(m_options.model));
        std::vector<netclient::OpenedLock> locks;
        try {
            m_client.connect({m_connected.address().to_string(), m_connected.port()});
            locks = m_client.open(m_options.model);
        } catch (const NetError& error) {
            if (error.failure() == Failure::NoLock)
                return fail(Check::Seats,
                            "The server has no attached " + model +
                                " lock: attach one on the server (yelk-lockadmin plug).",
                            noLockStatus);
            return fail(Check::Seats, error.what(), classicStatusOf(error.failure()));
        }
        std::string summary;
        bool anyFree = false;
        for (const netclient::OpenedLock& lock : locks) {
            summary += fmt::format("{}lock {} has {} network seats, {} in use", summary.empty() ? "" : "; ",
                                   lock.slot, lock.seats, lock.onLineUsers);
            anyFree = anyFree || lock.seatFree();
        }
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
        if (!anyFree)
            return fail(Check::Seats,
                        fmt::format("{}: no seat is free, so a console gets status {} until one is. "
                                    "\"yelk-lockserver sessions\" on the server shows who holds them (a "
                                    "lock's seats are its NT User cell).",
                                    summary, noSeatStatus),
                        noSeatStatus);
        return pass(Check::Seats, summary + ": a console can take a seat.");
    }

    // Why the key that opened the lock should be replaced, if it should.
    std::string keyWarning(std::int64_t slot) const
    {
        const std::string& key = *m_options.key;
        const std::string advice = fmt::format(
            "give the lock its own keys with \"yelk-lockadmin set {} --keys-file -\" on the server.", slot);
        if (store::isPublishedKey(key))
            return " It is a published default key, so anyone may open the lock with it: " + advice;
        if (key.size() < locks::minKeyDigits)
            return fmt::format(
                " It is a short key ({} hexadecimal digits, under {}), which can be guessed: {}", key.size(),
                locks::minKeyDigits, advice);
        return "";
    }

    bool login()
    {
        if (!m_options.key) {
            m_steps.push_back({Check::Login, Outcome::Skipped,
                               "No key was given on standard input, so the login was not tried.", 0});
            return true;
        }
        try {
            const netclient::Grant grant = m_client.login(*m_options.key);
            m_client.close();
            return pass(
                Check::Login,
                fmt::format("The key opens lock {} with the {} key's rights ({}); its seat was given back "
                            "at once.{}",
                            grant.slot, locks::roleName(grant.role),
                            locks::canWrite(grant.role) ? "it reads and writes" : "it reads only",
                            keyWarning(grant.slot)));
        } catch (const NetError& error) {
            if (error.failure() == Failure::WrongKey)
                return fail(
                    Check::Login,
                    "The key opens none of the offered locks: check it (a console needs the read/write "
                    "key to write).",
                    classicStatusOf(error.failure()));
            return fail(Check::Login, error.what(), classicStatusOf(error.failure()));
        }
    }

    static std::string seconds(std::chrono::milliseconds duration)
    {
        return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
    }

    const DiagnosisOptions& m_options;
    Link m_link;
    netclient::ServerAddress m_address;
    std::vector<tcp::endpoint> m_endpoints;
    tcp::endpoint m_connected;
    netclient::LockClient m_client{{m_options.connectTimeout, m_options.callTimeout}};
    std::vector<DiagnosisStep> m_steps;
};

} // namespace

std::vector<DiagnosisStep> diagnose(std::string_view server, const DiagnosisOptions& options)
{
    return Diagnosis(options).run(server);
}

std::string_view checkName(DiagnosisStep::Check check)
{
    switch (check) {
    case Check::Address:
        return "address";
    case Check::NameLookup:
        return "name lookup";
    case Check::Connection:
        return "connection";
    case Check::Tls:
        return "TLS";
    case Check::Protocol:
        return "protocol";
    case Check::Seats:
        return "seats";
    case Check::Login:
        return "login";
    }
    return {};
}

} // namespace yelk::server

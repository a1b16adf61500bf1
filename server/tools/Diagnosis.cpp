#include "server/tools/Diagnosis.h"

#include "classic/ClassicStatus.h"
#include "locks/Utf8Text.h"
#include "netclient/Hello.h"
#include "netclient/LockClient.h"
#include "netclient/RunUntil.h"
#include "protocol/FrameParser.h"
#include "protocol/Message.h"
#include "server/network/EndpointText.h"
#include "store/PublishedKeys.h"
#include "tls/Contexts.h"
#include "tls/HandshakeFailure.h"
#include "tls/ServerIdentity.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <functional>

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

// Runs the io_context until done or the timeout; on the timeout, cancel() stops the operation and
// false is returned.
bool finishes(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout,
              const std::function<void()>& cancel)
{
    return netclient::runUntil(io, done, std::chrono::steady_clock::now() + timeout, cancel);
}

class Diagnosis
{
public:
    explicit Diagnosis(const DiagnosisOptions& options)
        : m_options(options), m_socket(m_io), m_tls(tls::clientContext()), m_stream(m_socket, m_tls)
    {
    }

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
        asio::error_code error;
        if (const auto literal = asio::ip::make_address(m_address.host, error); !error) {
            m_endpoints = {{literal, m_address.port}};
            return pass(Check::NameLookup,
                        m_address.host + " is an IP address: there is no name to look up.");
        }
        tcp::resolver resolver(m_io);
        bool done = false;
        resolver.async_resolve(m_address.host, std::to_string(m_address.port),
                               [&](const asio::error_code& result, const tcp::resolver::results_type& found) {
                                   error = result;
                                   for (const auto& entry : found)
                                       m_endpoints.push_back(entry.endpoint());
                                   done = true;
                               });
        if (!finishes(m_io, done, m_options.connectTimeout, [&resolver] { resolver.cancel(); }))
            return fail(
                Check::NameLookup,
                "Looking up the name " + m_address.host +
                    " took too long: this computer's name service "
                    "(DNS) does not answer. Check its network settings, or give the server's IP address.",
                unreachableStatus);
        if (error || m_endpoints.empty())
            return fail(Check::NameLookup,
                        "The name " + m_address.host +
                            " is not known to this computer (DNS or /etc/hosts): "
                            "check the spelling, or give the server's IP address.",
                        unreachableStatus);
        std::string addresses;
        for (const tcp::endpoint& endpoint : m_endpoints)
            addresses += (addresses.empty() ? "" : ", ") + endpoint.address().to_string();
        return pass(Check::NameLookup, m_address.host + " is " + addresses + ".");
    }

    bool connect()
    {
        std::string failures;
        for (const tcp::endpoint& endpoint : m_endpoints) {
            const std::string where = endpointText(endpoint);
            asio::error_code error;
            bool done = false;
            m_socket.async_connect(endpoint, [&](const asio::error_code& result) {
                error = result;
                done = true;
            });
            if (!finishes(m_io, done, m_options.connectTimeout, [this] { m_socket.close(); })) {
                failures += where + " did not answer within " + seconds(m_options.connectTimeout) +
                            ": a firewall drops the connection, or the computer is off or out of reach. ";
                continue;
            }
            if (!error) {
                m_connected = endpoint;
                return pass(Check::Connection, "Something accepts connections on " + where + ".");
            }
            m_socket.close();
            if (error == asio::error::connection_refused)
                failures +=
                    "Nothing accepts connections on " + where +
                    ": the lock server is not running there, listens on another port, or serves only its "
                    "own computer (it listens on 127.0.0.1 unless started with --listen 0.0.0.0 or ::); "
                    "a firewall may also reject the port. ";
            else
                failures += "Connecting to " + where + " failed: " + error.message() + ". ";
        }
        failures.pop_back();
        return fail(Check::Connection, failures, unreachableStatus);
    }

    bool startTls()
    {
        const std::string where = endpointText(m_connected);
        bool done = false;
        asio::error_code error;
        m_stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& result) {
            error = result;
            done = true;
        });
        if (!finishes(m_io, done, m_options.connectTimeout, [this] { m_socket.close(); }))
            return fail(Check::Tls,
                        "The program on " + where + " did not finish a TLS handshake within " +
                            seconds(m_options.connectTimeout) + ": it is not a lock server of this version.",
                        unreachableStatus);
        if (error) {
            m_socket.close();
            switch (tls::handshakeFailureOf(error)) {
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
                            " failed: " + tls::describeHandshakeFailure(error) + ".",
                        exchangeStatus);
        }
        return pass(Check::Tls,
                    where + " speaks TLS 1.3. Its certificate's SHA-256 fingerprint is " +
                        tls::peerFingerprint(m_stream.native_handle()) +
                        ": it must match the one the lock server logs at start (\"TLS certificate\"); if "
                        "it does not, something between here and the server answers in its place.");
    }

    bool handshake()
    {
        const std::string where = endpointText(m_connected);
        const std::string frame =
            protocol::encodeMessage(netclient::helloMessage("yelk-lockserver diagnose", "yelk-lockserver"));
        bool done = false;
        asio::error_code error;
        asio::async_write(m_stream, asio::buffer(frame), [&](const asio::error_code& result, std::size_t) {
            error = result;
            done = true;
        });
        std::optional<protocol::Message> reply;
        std::string problem;
        if (!finishes(m_io, done, m_options.callTimeout, [this] { m_socket.close(); }) || error)
            problem = "took no greeting";
        else
            problem = receive(reply);
        m_socket.close();
        if (!reply)
            return fail(Check::Protocol,
                        "The program on " + where + " " + problem +
                            ": it is not a lock server (another program may use the port).",
                        unreachableStatus);

        const std::string_view type = protocol::messageTypeOf(*reply);
        const std::string code = reply->value("code", "");
        const std::string message = reply->value("message", "");
        if (type == "welcome" && protocol::welcomesThisVersion(*reply))
            return pass(
                Check::Protocol,
                fmt::format("A lock server answers on {} and speaks protocol version {}, as the console's "
                            "components do.",
                            where, protocol::protocolVersion));
        if (type == "welcome" || code == protocol::errorCodeName(protocol::ErrorCode::UnsupportedVersion)) {
            const protocol::Message versions = type == "welcome"
                                                   ? reply->value("protocol", protocol::Message())
                                                   : reply->value("supported", protocol::Message::array());
            return fail(
                Check::Protocol,
                fmt::format("The lock server on {} speaks protocol version {}, the console's components "
                            "speak {}: install matching versions of the server and the console.",
                            where, protocol::clientText(versions.dump()), protocol::protocolVersion),
                exchangeStatus);
        }
        if (code == protocol::errorCodeName(protocol::ErrorCode::AccessDenied))
            return fail(Check::Protocol,
                        "The lock server on " + where + " refuses this computer: " + message +
                            ". Its operator decides who is served (--allow, --deny, blocks).",
                        unreachableStatus);
        return fail(Check::Protocol, "The lock server on " + where + " refused the handshake: " + message,
                    unreachableStatus);
    }

    // Reads the answer to the greeting; what went wrong when there is none.
    std::string receive(std::optional<protocol::Message>& reply)
    {
        protocol::FrameParser parser;
        std::array<char, 4096> buffer;
        const auto giveUp = std::chrono::steady_clock::now() + m_options.callTimeout;
        for (;;) {
            try {
                if (const auto payload = parser.next()) {
                    reply = protocol::decodeMessage(*payload);
                    return {};
                }
            } catch (const std::runtime_error&) { // FrameError or ProtocolError
                return "answered something other than the lock protocol";
            }
            bool done = false;
            asio::error_code error;
            std::size_t received = 0;
            m_stream.async_read_some(asio::buffer(buffer),
                                     [&](const asio::error_code& result, std::size_t size) {
                                         error = result;
                                         received = size;
                                         done = true;
                                     });
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                giveUp - std::chrono::steady_clock::now());
            if (!finishes(m_io, done, std::max(left, std::chrono::milliseconds(1)),
                          [this] { m_socket.close(); }))
                return "did not answer the greeting within " + seconds(m_options.callTimeout);
            if (error)
                return "closed the connection without answering the greeting";
            parser.feed({buffer.data(), received});
        }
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
    asio::io_context m_io;
    tcp::socket m_socket;
    asio::ssl::context m_tls;
    asio::ssl::stream<tcp::socket&> m_stream;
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

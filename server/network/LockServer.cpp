#include "server/network/LockServer.h"

#include "server/network/AsTuple.h"
#include "server/network/EndpointText.h"
#include "server/operator/OperatorError.h"
#include "server/usage/HistoryDatabase.h"
#include "server/service/AddressGroup.h"
#include "server/service/PublishedKeyGuard.h"
#include "tls/Contexts.h"
#include "tls/ServerIdentity.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

namespace yelk::server {

namespace {

// After a failed accept (such as running out of file descriptors), wait instead of spinning.
constexpr std::chrono::milliseconds acceptRetryDelay{100};

asio::ip::tcp::endpoint listenEndpoint(const ServerSettings& settings)
{
    asio::error_code error;
    const auto address = asio::ip::make_address(settings.address, error);
    if (error)
        throw std::system_error(error, "\"" + settings.address + "\" is not an IP address to listen on");
    return {address, settings.port};
}

// The client's address, without the IPv4-mapped wrapping; unspecified when the client is gone.
asio::ip::address peerAddressOf(const asio::ip::tcp::socket& socket)
{
    asio::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? asio::ip::address() : plainAddress(endpoint.address());
}

OperatorHandler::Now timeNow()
{
    return {AccessRules::Clock::now(), std::chrono::system_clock::now()};
}

// The operator's certificate and key, or the server's own beside the store.
tls::ServerIdentity identityOf(const ServerSettings& settings)
{
    if (!settings.certificate.empty())
        return {settings.certificate, settings.key};
    return tls::ownIdentity(std::filesystem::absolute(settings.store).parent_path());
}

// The seats of the served locks.
std::uint64_t seatsOf(const store::LockStore& store)
{
    std::uint64_t seats = 0;
    for (const locks::Lock& lock : store.locks()) {
        if (lock.attached && lock.ntUser > 0)
            seats += static_cast<std::uint64_t>(lock.ntUser);
    }
    return seats;
}

// The operator's bound on connections without a seat, or one below the process's descriptor limit.
std::uint32_t unseatedTotalOf(const ServerSettings& settings, const store::LockStore& store)
{
    rlimit limit{};
    const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (settings.unseatedTotal) {
        spdlog::info("at most {} connections without a seat", *settings.unseatedTotal);
        return *settings.unseatedTotal;
    }
    const std::uint64_t descriptors = known ? limit.rlim_cur : std::uint64_t{1} << 20;
    const std::uint32_t bound = unseatedBound(descriptors, seatsOf(store));
    spdlog::info("at most {} connections without a seat (of {} descriptors this process may open; "
                 "--unseated-total sets another bound)",
                 bound, descriptors);
    return bound;
}

// The usage history the settings ask for; none when turned off, or when its file cannot be opened
// or is damaged: the server serves without (and says so) rather than refuse to start over it.
std::unique_ptr<usage::UsageHistory> openHistory(const ServerSettings& settings)
{
    if (!settings.history)
        return nullptr;
    const std::filesystem::path path = historyPathOf(settings);
    try {
        auto history = std::make_unique<usage::UsageHistory>(usage::UsageHistory::Options{path, settings.historyDays});
        spdlog::info("usage history in {}, kept {} days", path.string(), settings.historyDays.count());
        return history;
    } catch (const std::exception& error) {
        spdlog::error("serving without a usage history: {}", error.what());
        return nullptr;
    }
}

} // namespace

std::filesystem::path historyPathOf(const ServerSettings& settings)
{
    if (!settings.historyPath.empty())
        return settings.historyPath;
    return std::filesystem::absolute(settings.store).parent_path() / "usage.db";
}

LockServer::LockServer(asio::io_context& io, ServerSettings settings)
    : m_settings(std::move(settings)),
      m_store(m_settings.store, newStoreMode(listenEndpoint(m_settings).address(), m_settings.emptyStore)),
      m_writes(m_settings.store, io.get_executor()),
      m_handler(m_store, m_settings.seatsPerAddress, [this] { m_writes.reopenIfMoved(m_store); }),
      m_batch(io.get_executor(), [this] { m_handler.checkStore(); }),
      m_access(m_settings.allow, m_settings.deny),
      m_unseated(m_settings.unseatedPerAddress, unseatedTotalOf(m_settings, m_store)),
      m_tls(asio::ssl::context::tls_server), m_acceptor(io), m_retryTimer(io), m_keyWarningTimer(io)
{
    // After the store, which makes its folder: the history's default place.
    m_history = openHistory(m_settings);
    m_handler.recordUsage(m_history.get());
    const tls::ServerIdentity identity = identityOf(m_settings);
    m_tls = tls::serverContext(identity.certificate, identity.key);
    spdlog::info("TLS certificate {} (SHA-256 fingerprint {})", identity.certificate.string(),
                 tls::fingerprintOfFile(identity.certificate));
    const auto endpoint = listenEndpoint(m_settings);
    if (const auto problem = publishedKeyProblem(m_store, endpoint.address());
        problem && !m_settings.allowDefaultKeys)
        throw std::runtime_error("Not serving the network: " + *problem +
                                 " (or pass --allow-default-keys on a test bench).");
    if (reachesNetwork(endpoint.address()) && !m_settings.allowDefaultKeys)
        m_handler.refusePublishedKeys();
    if (const auto problem = earlierSaltProblem(m_store))
        spdlog::warn("{}", *problem);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    if (endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(false));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    if (m_settings.metricsPort)
        m_metricsEndpoint = std::make_unique<MetricsEndpoint>(
            io.get_executor(), *m_settings.metricsPort, [this] { return m_metrics.render(snapshot()); });
    OperatorHandler::WebLinks webLinks;
    if (m_settings.webPort)
        webLinks = [this](OperatorHandler::Clock::time_point now) { return m_web->loginLink(now); };
    m_operator = std::make_unique<OperatorHandler>(
        OperatorHandler::ServerFacts{endpointText(m_acceptor.local_endpoint()), m_settings.store, m_startedAt,
                                     m_settings.idleTimeout},
        m_store, m_handler.seats(), m_access,
        OperatorHandler::Sessions{
            [this] { return servedSessions(); },
            [this](std::uint64_t session, const std::string& reason, const std::string& farewell) {
                dismiss(session, reason, farewell);
            }},
        std::move(webLinks), [this](const usage::UsageQuery& query) { return usageReport(query); });
    if (m_settings.webPort)
        m_web = std::make_unique<WebEndpoint>(io.get_executor(), *m_settings.webPort, *m_operator, &timeNow);
}

LockServer::~LockServer() = default;

std::optional<std::uint16_t> LockServer::metricsPort() const
{
    return m_metricsEndpoint ? std::optional(m_metricsEndpoint->port()) : std::nullopt;
}

std::optional<std::uint16_t> LockServer::webPort() const
{
    return m_web ? std::optional(m_web->port()) : std::nullopt;
}

void LockServer::openAdminChannel(const std::filesystem::path& path)
{
    m_admin =
        std::make_unique<AdminChannel>(m_acceptor.get_executor(), path, [this](std::string_view request) {
            return adminReply(*m_operator, request, timeNow());
        });
    m_admin->start();
}

void LockServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
    if (m_settings.allowDefaultKeys)
        asio::co_spawn(m_acceptor.get_executor(), warnOfPublishedKeys(), asio::detached);
    if (m_metricsEndpoint)
        m_metricsEndpoint->start();
    if (m_web)
        m_web->start();
}

void LockServer::stop()
{
    asio::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer.cancel();
    m_keyWarningTimer.cancel();
    if (m_metricsEndpoint)
        m_metricsEndpoint->stop();
    if (m_web)
        m_web->stop();
    if (m_admin)
        m_admin->stop();
    // Closing may end a connection at once; close from a copy of the table.
    const auto connections = m_connections;
    for (const auto& [id, connection] : connections) {
        if (const auto live = connection.lock())
            live->close("the server stopped", SeatEnd::Stopped);
    }
}

asio::awaitable<void> LockServer::warnOfPublishedKeys()
{
    const auto address = m_acceptor.local_endpoint().address();
    while (m_acceptor.is_open()) {
        if (const auto problem = publishedKeyProblem(m_store, address))
            spdlog::warn("serving the network although {} (allowed by --allow-default-keys)", *problem);
        m_keyWarningTimer.expires_after(publishedKeyWarningInterval);
        if (auto [error] = co_await m_keyWarningTimer.async_wait(asTuple); error)
            co_return;
    }
}

asio::awaitable<void> LockServer::accept()
{
    while (m_acceptor.is_open()) {
        auto [error, socket] = co_await m_acceptor.async_accept(asTuple);
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            co_return;
        if (error) {
            spdlog::warn("accepting a connection failed: {}", error.message());
            m_retryTimer.expires_after(acceptRetryDelay);
            co_await m_retryTimer.async_wait(asTuple);
            continue;
        }
        admit(std::move(socket));
    }
}

void LockServer::admit(asio::ip::tcp::socket socket)
{
    m_metrics.connectionAccepted();
    auto address = peerAddressOf(socket);
    const std::uint64_t id = m_nextId++;
    const auto admission = m_unseated.admit(address, id);
    using Verdict = UnseatedConnections::Verdict;
    if (admission.firstAtBound)
        spdlog::warn(
            "{} connections without a seat, as many as the server holds: a connection from an address "
            "holding fewer than the busiest now closes the busiest one's oldest",
            m_unseated.bound());
    if (admission.verdict != Verdict::Admitted) {
        m_metrics.connectionCapped();
        if (admission.verdict == Verdict::FirstRefused)
            spdlog::warn("{} holds {} connections without a seat, as many as one address may: closing its "
                         "further connections at once until some log in or close",
                         addressGroup(address.to_string()), m_settings.unseatedPerAddress);
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    if (admission.displaced) {
        m_metrics.connectionDisplaced();
        if (const auto found = m_connections.find(*admission.displaced); found != m_connections.end()) {
            if (const auto displaced = found->second.lock()) {
                spdlog::debug("session {}: closed without a seat to make room for a connection from {}",
                              *admission.displaced, address.to_string());
                displaced->close("closed to make room: the server holds as many connections without a seat "
                                 "as it may");
            }
        }
    }
    auto connection = std::make_shared<Connection>(
        std::move(socket), m_tls, address, id, m_handler, m_batch, m_writes, m_settings, m_metrics,
        m_unseated, m_scratch, [this](std::uint64_t ended) { m_connections.erase(ended); });
    m_connections.emplace(id, connection);
    auto refusal = m_access.refusal(address, AccessRules::Clock::now());
    if (refusal)
        m_metrics.connectionRefused();
    connection->start(std::move(refusal));
}

std::vector<OperatorHandler::Session> LockServer::servedSessions() const
{
    std::vector<OperatorHandler::Session> sessions;
    for (const auto& [id, weak] : m_connections) {
        if (const auto connection = weak.lock())
            sessions.push_back(
                {&connection->session(), connection->peerAddress(), connection->lastActivity()});
    }
    return sessions;
}

void LockServer::dismiss(std::uint64_t session, const std::string& reason, const std::string& farewell)
{
    const auto found = m_connections.find(session);
    if (found == m_connections.end())
        return;
    if (const auto connection = found->second.lock()) {
        m_metrics.sessionDismissed(Metrics::Dismissal::Operator);
        connection->dismiss(SeatEnd::Operator, reason, farewell);
    }
}

usage::UsageSummary LockServer::usageReport(const usage::UsageQuery& query) const
{
    if (!m_history)
        throw OperatorFailure(OperatorError::Unavailable,
                              "This lock server keeps no usage history: it was started with --no-history, or "
                              "its history file could not be opened (its log says why)");
    try {
        usage::HistoryDatabase reader(m_history->path(), usage::HistoryDatabase::Mode::Read);
        return usage::usageReport(reader, query);
    } catch (const usage::HistoryError& error) {
        throw OperatorFailure(OperatorError::ServerFailed, error.what());
    }
}

Metrics::Snapshot LockServer::snapshot() const
{
    Metrics::Snapshot now;
    now.sessions = static_cast<std::int64_t>(m_connections.size());
    for (const locks::Lock& lock : m_store.locks()) {
        if (lock.attached)
            now.locks.push_back({lock.slot, lock.ntUser, m_handler.seats().inUse(lock.slot)});
    }
    now.logins = m_handler.loginCounts();
    return now;
}

} // namespace yelk::server

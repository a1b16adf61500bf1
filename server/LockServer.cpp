#include "server/LockServer.h"

#include "server/AddressGroup.h"
#include "server/PublishedKeyGuard.h"
#include "server/TimeText.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace yelk::server {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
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

protocol::Message adminError(std::string_view code, std::string_view description)
{
    return {{"type", "error"}, {"code", code}, {"message", description}};
}

// A time of the system clock for a point of the steady clock.
std::chrono::system_clock::time_point wallTime(Connection::Clock::time_point time)
{
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(Connection::Clock::now() - time);
}

protocol::Message sessionEntry(const Connection& connection)
{
    const SessionState& session = connection.session();
    const auto idle = Connection::Clock::now() - connection.lastActivity();
    protocol::Message entry{{"session", session.id},
                            {"peer", session.peer},
                            {"client", session.client},
                            {"host", session.host},
                            {"process", session.process},
                            {"connectedAt", timestampText(session.connectedAt)},
                            {"lock", nullptr},
                            {"role", nullptr},
                            {"loggedInAt", nullptr},
                            {"lastActivityAt", timestampText(wallTime(connection.lastActivity()))},
                            {"idleSeconds", std::chrono::duration_cast<std::chrono::seconds>(idle).count()}};
    if (session.grant) {
        entry["lock"] = session.grant->slot;
        entry["role"] = locks::roleName(session.grant->role);
        entry["loggedInAt"] = timestampText(session.grant->since);
    }
    return entry;
}

} // namespace

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

LockServer::LockServer(asio::io_context& io, ServerSettings settings)
    : m_settings(std::move(settings)),
      m_store(m_settings.store, newStoreMode(listenEndpoint(m_settings).address(), m_settings.emptyStore)),
      m_writes(m_settings.store, io.get_executor()),
      m_handler(m_store, m_settings.seatsPerAddress, [this] { m_writes.reopenIfMoved(m_store); }),
      m_access(m_settings.allow, m_settings.deny), m_unseated(m_settings.unseatedPerAddress), m_acceptor(io),
      m_retryTimer(io), m_keyWarningTimer(io)
{
    const auto endpoint = listenEndpoint(m_settings);
    if (const auto problem = publishedKeyProblem(m_store, endpoint.address());
        problem && !m_settings.allowDefaultKeys)
        throw std::runtime_error("Not serving the network: " + *problem +
                                 " (or pass --allow-default-keys on a test bench).");
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    if (endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(false));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    if (m_settings.metricsPort)
        m_metricsEndpoint = std::make_unique<MetricsEndpoint>(
            io, *m_settings.metricsPort, [this] { return m_metrics.render(snapshot()); });
}

LockServer::~LockServer() = default;

std::optional<std::uint16_t> LockServer::metricsPort() const
{
    return m_metricsEndpoint ? std::optional(m_metricsEndpoint->port()) : std::nullopt;
}

void LockServer::openAdminChannel(const std::filesystem::path& path)
{
    m_admin = std::make_unique<AdminChannel>(
        m_acceptor.get_executor(), path,
        [this](const protocol::Message& request) { return adminRequest(request); });
    m_admin->start();
}

void LockServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
    if (m_settings.allowDefaultKeys)
        asio::co_spawn(m_acceptor.get_executor(), warnOfPublishedKeys(), asio::detached);
    if (m_metricsEndpoint)
        m_metricsEndpoint->start();
}

void LockServer::stop()
{
    asio::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer.cancel();
    m_keyWarningTimer.cancel();
    if (m_metricsEndpoint)
        m_metricsEndpoint->stop();
    if (m_admin)
        m_admin->stop();
    // Closing may end a connection at once; close from a copy of the table.
    const auto connections = m_connections;
    for (const auto& [id, connection] : connections) {
        if (const auto live = connection.lock())
            live->close();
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
    const auto admission = m_unseated.admit(address);
    if (admission != UnseatedConnections::Admission::Admitted) {
        m_metrics.connectionCapped();
        if (admission == UnseatedConnections::Admission::FirstRefused)
            spdlog::warn("{} holds {} connections without a seat, as many as one address may: closing its "
                         "further connections at once until some log in or close",
                         addressGroup(address.to_string()), m_settings.unseatedPerAddress);
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    const std::uint64_t id = m_nextId++;
    auto connection = std::make_shared<Connection>(
        std::move(socket), address, id, m_handler, m_writes, m_settings, m_metrics, m_unseated,
        [this](std::uint64_t ended) { m_connections.erase(ended); });
    m_connections.emplace(id, connection);
    auto refusal = m_access.refusal(address, AccessRules::Clock::now());
    if (refusal)
        m_metrics.connectionRefused();
    connection->start(std::move(refusal));
}

protocol::Message LockServer::adminRequest(const protocol::Message& request)
{
    const std::string_view type = protocol::messageTypeOf(request);
    if (type == "sessions")
        return sessionsReport();
    if (type == "release")
        return release(request);
    return adminError("unknownMessage", "The admin channel knows \"sessions\" and \"release\"");
}

protocol::Message LockServer::sessionsReport()
{
    protocol::Message locks = protocol::Message::array();
    for (const locks::Lock& lock : m_store.locks()) {
        if (!lock.attached)
            continue;
        locks.push_back({{"lock", lock.slot},
                         {"model", locks::modelName(lock.model)},
                         {"interface", locks::interfaceName(lock.interface)},
                         {"serialNumber", lock.serialNumber},
                         {"seats", lock.ntUser},
                         {"inUse", m_handler.seats().inUse(lock.slot)}});
    }
    protocol::Message sessions = protocol::Message::array();
    for (const auto& connection : liveConnections())
        sessions.push_back(sessionEntry(*connection));
    protocol::Message blocked = protocol::Message::array();
    const auto now = AccessRules::Clock::now();
    for (const auto& [address, until] : m_access.blocks(now))
        blocked.push_back({{"address", address.to_string()}, {"until", timestampText(wallTime(until))}});
    return {{"type", "sessions"},
            {"server",
             {{"listen", endpointText(endpoint())},
              {"store", m_settings.store.string()},
              {"startedAt", timestampText(m_startedAt)},
              {"idleTimeoutSeconds",
               std::chrono::duration_cast<std::chrono::seconds>(m_settings.idleTimeout).count()}}},
            {"locks", std::move(locks)},
            {"sessions", std::move(sessions)},
            {"blocked", std::move(blocked)}};
}

protocol::Message LockServer::release(const protocol::Message& request)
{
    // Session numbers count from 1.
    const auto sessionId = protocol::optionalIntegerField(request, "session", {1});
    const auto slot = protocol::optionalIntegerField(request, "lock", protocol::slotRange);
    const auto blockSeconds =
        protocol::optionalIntegerField(request, "blockSeconds", {0, longestDuration.count()}).value_or(0);
    if (sessionId.has_value() == slot.has_value())
        return adminError("malformed", "Name either a session or a lock to release");

    std::vector<std::shared_ptr<Connection>> chosen = liveConnections();
    std::erase_if(chosen, [&](const auto& connection) {
        const SessionState& session = connection->session();
        return sessionId ? static_cast<std::int64_t>(session.id) != *sessionId
                         : !session.grant || session.grant->slot != *slot;
    });
    if (sessionId && chosen.empty())
        return adminError("notFound", "The server has no session " + std::to_string(*sessionId));

    const std::chrono::seconds block(blockSeconds);
    const auto blockUntil = AccessRules::Clock::now() + block;
    std::string farewell = "The lock server's operator ended this session and freed its seat";
    if (block > std::chrono::seconds::zero())
        farewell += "; this address may not connect for " + durationText(block);
    protocol::Message released = protocol::Message::array();
    protocol::Message blocked = protocol::Message::array();
    for (const auto& connection : chosen) {
        const SessionState& session = connection->session();
        protocol::Message entry{{"session", session.id}, {"peer", session.peer}, {"lock", nullptr}};
        if (session.grant)
            entry["lock"] = session.grant->slot;
        released.push_back(std::move(entry));
        const bool firstOfAddress =
            std::ranges::none_of(blocked, [&session](const protocol::Message& earlier) {
                return earlier["address"] == session.peer;
            });
        if (block > std::chrono::seconds::zero() && firstOfAddress) {
            m_access.block(connection->peerAddress(), blockUntil);
            blocked.push_back({{"address", session.peer}, {"until", timestampText(wallTime(blockUntil))}});
            spdlog::warn("admin: {} blocked for {} by the operator", session.peer, durationText(block));
        }
        m_metrics.sessionDismissed(Metrics::Dismissal::Operator);
        connection->dismiss("released by the operator", farewell);
    }
    return {{"type", "released"}, {"sessions", std::move(released)}, {"blocked", std::move(blocked)}};
}

std::vector<std::shared_ptr<Connection>> LockServer::liveConnections() const
{
    std::vector<std::shared_ptr<Connection>> live;
    for (const auto& [id, weak] : m_connections) {
        if (auto connection = weak.lock())
            live.push_back(std::move(connection));
    }
    std::ranges::sort(live, {}, [](const auto& connection) { return connection->session().id; });
    return live;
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

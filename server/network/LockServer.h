#pragma once

#include "server/network/Connection.h"
#include "server/network/Metrics.h"
#include "server/network/UnseatedConnections.h"
#include "server/operator/AdminChannel.h"
#include "server/operator/OperatorHandler.h"
#include "server/service/AccessRules.h"
#include "server/service/GroupCommit.h"
#include "server/service/RequestHandler.h"
#include "server/service/ServerSettings.h"
#include "server/usage/UsageHistory.h"
#include "server/web/MetricsEndpoint.h"
#include "server/web/WebEndpoint.h"
#include "store/LockStore.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace yelk::server {

// Where the settings keep the usage history: the path given, else usage.db beside the store.
std::filesystem::path historyPathOf(const ServerSettings& settings);

// Serves the attached locks of one lock store to network clients. Everything runs on the thread
// that runs the io_context, so the seat table needs no locking and seat counts are exact.
class LockServer
{
public:
    // Opens the store and its TLS identity, starts listening (and serving metrics and the status
    // page, when asked);
    // throws store::StoreError, std::system_error, std::invalid_argument for a bad access rule, or
    // std::runtime_error for a certificate or key it cannot use or, before listening, to serve the
    // network locks that published keys open.
    LockServer(asio::io_context& io, ServerSettings settings);
    ~LockServer();
    LockServer(const LockServer&) = delete;
    LockServer& operator=(const LockServer&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }
    std::optional<std::uint16_t> metricsPort() const;
    std::optional<std::uint16_t> webPort() const;
    // Opens the operator's admin socket (see AdminChannel, OperatorHandler); throws std::system_error.
    void openAdminChannel(const std::filesystem::path& path);
    // Starts accepting connections.
    void start();
    // Stops accepting and ends every session; the io_context's run() returns once they are gone.
    void stop();

    // How often a server that serves published default keys to the network says so again.
    static constexpr std::chrono::hours publishedKeyWarningInterval{1};

private:
    asio::awaitable<void> accept();
    // Serves a new connection, or closes it at once when its address holds its cap of connections
    // without a seat.
    void admit(asio::ip::tcp::socket socket);
    // Logs at start, then every interval, while a published key opens a lock served to the network.
    asio::awaitable<void> warnOfPublishedKeys();
    Metrics::Snapshot snapshot() const;
    // The open connections' sessions, for the operator's requests.
    std::vector<OperatorHandler::Session> servedSessions() const;
    // The usage report the operator asks for; throws OperatorFailure when the server keeps no history.
    usage::UsageSummary usageReport(const usage::UsageQuery& query) const;
    // Ends a session at the operator's request.
    void dismiss(std::uint64_t session, const std::string& reason, const std::string& farewell);

    ServerSettings m_settings;
    // Made before the handler that records into it, so that it outlives every session's end.
    std::unique_ptr<usage::UsageHistory> m_history;
    store::LockStore m_store;
    GroupCommit m_writes;
    RequestHandler m_handler;
    RequestBatch m_batch;
    AccessRules m_access;
    UnseatedConnections m_unseated;
    Metrics m_metrics;
    ConnectionScratch m_scratch;
    asio::ssl::context m_tls;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retryTimer;
    asio::steady_timer m_keyWarningTimer;
    std::unique_ptr<MetricsEndpoint> m_metricsEndpoint;
    std::unique_ptr<OperatorHandler> m_operator;
    std::unique_ptr<WebEndpoint> m_web;
    std::unique_ptr<AdminChannel> m_admin;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> m_connections;
    std::uint64_t m_nextId = 1;
    std::chrono::system_clock::time_point m_startedAt = std::chrono::system_clock::now();
};

} // namespace yelk::server

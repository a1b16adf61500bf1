#pragma once

#include "protocol/RequestHandler.h"
#include "server/Connection.h"
#include "server/ServerSettings.h"
#include "store/LockStore.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace yelk::server {

// Serves the attached locks of one lock store to network clients. Everything runs on the thread
// that runs the io_context, so the seat table needs no locking and seat counts are exact.
class LockServer
{
public:
    // Opens the store and starts listening; throws store::StoreError or std::system_error.
    LockServer(asio::io_context& io, ServerSettings settings);
    ~LockServer();
    LockServer(const LockServer&) = delete;
    LockServer& operator=(const LockServer&) = delete;

    asio::ip::tcp::endpoint endpoint() const { return m_acceptor.local_endpoint(); }
    // Starts accepting connections.
    void start();
    // Stops accepting and ends every session; the io_context's run() returns once they are gone.
    void stop();

private:
    asio::awaitable<void> accept();

    ServerSettings m_settings;
    store::LockStore m_store;
    protocol::RequestHandler m_handler;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retryTimer;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> m_connections;
    std::uint64_t m_nextId = 1;
};

// "address:port", with IPv6 addresses in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

} // namespace yelk::server

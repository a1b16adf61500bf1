#include "server/LockServer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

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

} // namespace

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

LockServer::LockServer(asio::io_context& io, ServerSettings settings)
    : m_settings(std::move(settings)), m_store(m_settings.store), m_handler(m_store), m_acceptor(io),
      m_retryTimer(io)
{
    const auto endpoint = listenEndpoint(m_settings);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    if (endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(false));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
}

LockServer::~LockServer() = default;

void LockServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
}

void LockServer::stop()
{
    asio::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer.cancel();
    // Closing may end a connection at once; close from a copy of the table.
    const auto connections = m_connections;
    for (const auto& [id, connection] : connections) {
        if (const auto live = connection.lock())
            live->close();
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
        const std::uint64_t id = m_nextId++;
        auto connection =
            std::make_shared<Connection>(std::move(socket), id, m_handler, m_settings,
                                         [this](std::uint64_t ended) { m_connections.erase(ended); });
        m_connections.emplace(id, connection);
        connection->start();
    }
}

} // namespace yelk::server

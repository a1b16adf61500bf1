#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace yelk::server {

// A minimal HTTP responder on a loopback port: GET /metrics answers the text render() gives;
// anything else gets 404 or 405. One request per connection.
class MetricsEndpoint
{
public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::system_error.
    MetricsEndpoint(asio::io_context& io, std::uint16_t port, std::function<std::string()> render);

    std::uint16_t port() const;
    void start();
    void stop();

private:
    asio::awaitable<void> accept();
    asio::awaitable<void> answer(asio::ip::tcp::socket socket);

    asio::ip::tcp::acceptor m_acceptor;
    std::function<std::string()> m_render;
};

} // namespace yelk::server

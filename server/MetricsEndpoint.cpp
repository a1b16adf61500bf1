#include "server/MetricsEndpoint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace yelk::server {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t maxRequestHead = 8192;
constexpr std::chrono::seconds requestDeadline{5};

std::string response(std::string_view status, std::string_view contentType, std::string_view body)
{
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       status, contentType, body.size(), body);
}

} // namespace

MetricsEndpoint::MetricsEndpoint(asio::io_context& io, std::uint16_t port,
                                 std::function<std::string()> render)
    : m_acceptor(io, {asio::ip::address_v4::loopback(), port}), m_render(std::move(render))
{
}

std::uint16_t MetricsEndpoint::port() const
{
    return m_acceptor.local_endpoint().port();
}

void MetricsEndpoint::start()
{
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
}

void MetricsEndpoint::stop()
{
    asio::error_code ignored;
    m_acceptor.close(ignored);
}

asio::awaitable<void> MetricsEndpoint::accept()
{
    while (m_acceptor.is_open()) {
        auto [error, socket] = co_await m_acceptor.async_accept(asTuple);
        if (!m_acceptor.is_open())
            co_return;
        if (error) {
            spdlog::warn("metrics: accepting a connection failed: {}", error.message());
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), answer(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> MetricsEndpoint::answer(asio::ip::tcp::socket socket)
{
    // A client that does not send its request, or take the answer, in time is cut off.
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(requestDeadline);
    deadline.async_wait([&socket](const asio::error_code& error) {
        if (!error)
            socket.close();
    });
    std::string head;
    const auto [error, size] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(head, maxRequestHead), "\r\n\r\n", asTuple);
    if (error)
        co_return;
    const std::string_view requestLine = std::string_view(head).substr(0, head.find("\r\n"));
    std::string reply;
    if (!requestLine.starts_with("GET "))
        reply =
            response("405 Method Not Allowed", "text/plain; charset=utf-8", "Only GET /metrics is served\n");
    else if (requestLine.starts_with("GET /metrics ") || requestLine == "GET /metrics") {
        try {
            reply = response("200 OK", "text/plain; version=0.0.4; charset=utf-8", m_render());
        } catch (const std::exception& failure) {
            spdlog::error("metrics: {}", failure.what());
            reply = response("500 Internal Server Error", "text/plain; charset=utf-8",
                             std::string(failure.what()) + "\n");
        }
    } else
        reply = response("404 Not Found", "text/plain; charset=utf-8", "Only GET /metrics is served\n");
    co_await asio::async_write(socket, asio::buffer(reply), asTuple);
    deadline.cancel();
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

} // namespace yelk::server

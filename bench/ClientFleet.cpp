#include "ClientFleet.h"

#include "tls/Contexts.h"

#include <asio/co_spawn.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>

namespace yelk::bench {

ClientFleet::ClientFleet(std::uint16_t port, int size) : m_tls(tls::clientContext()), m_port(port)
{
    m_sockets.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        m_sockets.emplace_back(m_io, m_tls);
}

void ClientFleet::connect(int concurrency, KeyProver* prover, std::int64_t slot)
{
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), m_port);
    forEach(concurrency, [&](std::size_t client) -> asio::awaitable<void> {
        Socket& socket = m_sockets[client];
        co_await connectTls(socket, server);
        if (prover)
            co_await seat(socket, slot, *prover);
    });
}

void ClientFleet::run(const std::function<std::string(std::size_t client, int request)>& frames, int count,
                      std::string_view expected)
{
    std::vector<FrameMaker> makers;
    for (std::size_t client = 0; client < m_sockets.size(); ++client)
        makers.emplace_back([&frames, client](int request) { return frames(client, request); });
    forEach(static_cast<int>(m_sockets.size()), [&](std::size_t client) {
        return requestLoop(m_sockets[client], makers[client], count, expected);
    });
}

ClientFleet::PacedTimes
ClientFleet::paced(const std::function<std::string(std::size_t client, int request)>& frames, int count,
                   std::chrono::steady_clock::duration period)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration duration) {
        return std::chrono::duration<double>(duration).count();
    };
    const std::size_t clients = m_sockets.size();
    PacedTimes times;
    times.roundTrips.reserve(clients * static_cast<std::size_t>(count));
    times.lateness.reserve(clients * static_cast<std::size_t>(count));
    const auto start = Clock::now();
    forEach(static_cast<int>(clients), [&](std::size_t client) -> asio::awaitable<void> {
        asio::steady_timer timer(m_io);
        auto turn = start + period * client / clients;
        for (int request = 0; request < count; ++request, turn += period) {
            timer.expires_at(turn);
            co_await timer.async_wait(asio::use_awaitable);
            const std::string frame = frames(client, request);
            const auto sent = Clock::now();
            co_await sendFrame(m_sockets[client], frame);
            co_await receiveFrame(m_sockets[client]);
            times.roundTrips.push_back(seconds(Clock::now() - sent));
            times.lateness.push_back(seconds(sent - turn));
        }
    });
    return times;
}

protocol::Message ClientFleet::exchange(std::size_t client, const protocol::Message& request,
                                        std::string_view expectedType)
{
    protocol::Message reply;
    std::exception_ptr failure;
    asio::co_spawn(
        m_io,
        [&]() -> asio::awaitable<void> {
            reply = co_await bench::exchange(m_sockets.at(client), request, expectedType);
        },
        [&](std::exception_ptr error) { failure = error; });
    m_io.restart();
    m_io.run();
    if (failure)
        std::rethrow_exception(failure);
    return reply;
}

void ClientFleet::close()
{
    for (Socket& socket : m_sockets) {
        asio::error_code ignored;
        socket.lowest_layer().close(ignored);
    }
}

void ClientFleet::forEach(int concurrency,
                          const std::function<asio::awaitable<void>(std::size_t client)>& step)
{
    std::size_t next = 0;
    std::exception_ptr failure;
    for (int worker = 0; worker < concurrency; ++worker) {
        asio::co_spawn(
            m_io,
            [&]() -> asio::awaitable<void> {
                while (next < m_sockets.size() && !failure)
                    co_await step(next++);
            },
            [&](std::exception_ptr error) {
                if (error && !failure)
                    failure = error;
            });
    }
    m_io.restart();
    m_io.run();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace yelk::bench

#pragma once

#include "FrameClient.h"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::bench {

// TLS connections to one server on loopback, all served by one io_context on the calling thread.
class ClientFleet
{
public:
    ClientFleet(std::uint16_t port, int size);

    // Connects every client and makes its TLS handshake, at most concurrency at a time; with prover,
    // each then logs in to the lock in slot and holds a seat.
    void connect(int concurrency, KeyProver* prover = nullptr, std::int64_t slot = 0);
    // Every client sends count requests, one at a time, all clients at once: request i of client c is
    // frames(c, i). A reply other than expected, when given, fails the run.
    void run(const std::function<std::string(std::size_t client, int request)>& frames, int count,
             std::string_view expected = {});
    struct PacedTimes
    {
        std::vector<double> roundTrips; // of every request, in seconds
        std::vector<double> lateness;   // how late each was sent against its turn, in seconds
    };
    // Every client sends count requests, one per period, the clients' turns spread evenly over the
    // period, and waits for each reply: request i of client c is frames(c, i).
    PacedTimes paced(const std::function<std::string(std::size_t client, int request)>& frames, int count,
                     std::chrono::steady_clock::duration period);
    // One client's exchange of a message, for checks outside the timed loops.
    protocol::Message exchange(std::size_t client, const protocol::Message& request,
                               std::string_view expectedType);
    void close();

private:
    // Runs step on every client (by its index), at most concurrency at a time, until all are done;
    // rethrows the first failure.
    void forEach(int concurrency, const std::function<asio::awaitable<void>(std::size_t client)>& step);

    asio::io_context m_io;
    asio::ssl::context m_tls;
    std::uint16_t m_port;
    std::vector<Socket> m_sockets;
};

} // namespace yelk::bench

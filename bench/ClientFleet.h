#pragma once

#include "FrameClient.h"

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::bench {

// TLS connections to one server on loopback. The clients are dealt out over threads threads, client c
// to thread c % threads, each serving its share with an io_context of its own; the first thread is
// the caller's. One thread is enough to keep a server busy with requests sent as soon as the last
// reply came; requests due at given times need more, so that a thread busy with its replies, or put
// aside by the scheduler, delays only its own share of the turns.
class ClientFleet
{
public:
    // With more than one source address, client c connects from 127.0.0.(1 + c % sourceAddresses):
    // Linux gives one source address about 28,000 ports for connections to one server port
    // (net.ipv4.ip_local_port_range), and all of 127.0.0.0/8 is this host.
    ClientFleet(std::uint16_t port, int size, int threads = 1, int sourceAddresses = 1);
    ~ClientFleet();
    ClientFleet(const ClientFleet&) = delete;
    ClientFleet& operator=(const ClientFleet&) = delete;

    // Connects every client and makes its TLS handshake, at most concurrency at a time; with prover,
    // each then logs in to the lock in slot and holds a seat.
    void connect(int concurrency, KeyProver* prover = nullptr, std::int64_t slot = 0);
    // Every client sends count requests, one at a time, all clients at once: request i of client c is
    // frames(c, i), called from every thread of the fleet at once. A reply other than expected, when
    // given, fails the run.
    void run(const std::function<std::string(std::size_t client, int request)>& frames, int count,
             std::string_view expected = {});
    struct PacedTimes
    {
        std::vector<double> roundTrips; // of every request, in seconds
        std::vector<double> lateness;   // how late each was sent against its turn, in seconds
    };
    // Every client sends count requests, one per period, the clients' turns spread evenly over the
    // period, and waits for each reply: request i of client c is frames(c, i), called from every
    // thread of the fleet at once.
    PacedTimes paced(const std::function<std::string(std::size_t client, int request)>& frames, int count,
                     std::chrono::steady_clock::duration period);
    // One client's exchange of a message, for checks outside the timed loops.
    protocol::Message exchange(std::size_t client, const protocol::Message& request,
                               std::string_view expectedType);
    void close();

private:
    struct Shard;
    Shard& shardOf(std::size_t client) { return *m_shards[client % m_shards.size()]; }
    // Runs step on every client (by its index), each thread on its own share, at most concurrency at
    // a time in all, until all are done; rethrows the first failure.
    void forEach(int concurrency, const std::function<asio::awaitable<void>(std::size_t client)>& step);

    asio::ssl::context m_tls;
    std::uint16_t m_port;
    int m_sourceAddresses;
    std::vector<std::unique_ptr<Shard>> m_shards;
    std::vector<Socket> m_sockets;
};

} // namespace yelk::bench

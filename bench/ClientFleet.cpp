/*
 * Drives many TLS clients from a few threads, each thread running one io_context that owns a fixed
 * share of the sockets. Connecting, back-to-back requests and paced requests all pass through
 * forEach, which starts coroutines on every shard, runs the contexts and returns once all have
 * ended. Because a client's work stays on its shard's thread, sockets and per-shard data need no
 * lock; only the first failure is shared between threads. The public calls run the same contexts,
 * so they must follow one another and not overlap, with connect first.
 */
#include "ClientFleet.h"

#include "tls/Contexts.h"

#include <asio/co_spawn.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace yelk::bench {

struct ClientFleet::Shard
{
    asio::io_context io{1}; // run by one thread at a time
    std::vector<std::size_t> clients;
};

ClientFleet::ClientFleet(std::uint16_t port, int size, int threads, int sourceAddresses)
    : m_tls(tls::clientContext()), m_port(port), m_sourceAddresses(sourceAddresses)
{
    if (sourceAddresses < 1 || sourceAddresses > 254)
        throw std::invalid_argument("a fleet connects from 1 to 254 loopback addresses");
    // At least one shard must exist, even for a thread count of zero: shardOf divides by their
    // number and forEach runs the first one on the calling thread.
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_shards.push_back(std::make_unique<Shard>());
    m_sockets.reserve(static_cast<std::size_t>(size));
    for (std::size_t client = 0; client < static_cast<std::size_t>(size); ++client) {
        Shard& shard = shardOf(client);
        m_sockets.emplace_back(shard.io, m_tls);
        shard.clients.push_back(client);
    }
}

// Defined here because destroying the unique_ptr members needs the complete Shard type, which the
// header only declares.
ClientFleet::~ClientFleet() = default;

void ClientFleet::connect(int concurrency, KeyProver* prover, std::int64_t slot)
{
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), m_port);
    // The prover keeps the key stretched per salt: one copy per thread.
    std::vector<KeyProver> provers(m_shards.size(), prover ? *prover : KeyProver(""));
    forEach(concurrency, [&](std::size_t client) -> asio::awaitable<void> {
        Socket& socket = m_sockets[client];
        if (m_sourceAddresses > 1) {
            asio::ip::tcp::socket& tcp = socket.next_layer();
            tcp.open(asio::ip::tcp::v4());
            // A port whose last connection is still in TIME_WAIT from an earlier run may be reused.
            tcp.set_option(asio::socket_base::reuse_address(true));
            // With 4 source addresses, client 5 gets offset 5 % 4 = 1 and connects from 127.0.0.2.
            // Port 0 in the bind below leaves the choice of port to the system.
            const asio::ip::address_v4 source(asio::ip::address_v4::loopback().to_uint() +
                                              static_cast<std::uint32_t>(client % m_sourceAddresses));
            tcp.bind({source, 0});
        }
        co_await connectTls(socket, server);
        if (prover)
            co_await seat(socket, slot, provers[client % m_shards.size()]);
    });
}

void ClientFleet::run(const std::function<std::string(std::size_t client, int request)>& frames, int count,
                      std::string_view expected)
{
    // The makers are complete before any thread starts and outlive the coroutines that use them,
    // since forEach returns only after the last has ended.
    std::vector<FrameMaker> makers;
    for (std::size_t client = 0; client < m_sockets.size(); ++client)
        makers.emplace_back([&frames, client](int request) { return frames(client, request); });
    // A concurrency equal to the fleet's size gives each shard as many workers as it has clients,
    // so no client waits for another to finish its requests.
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
    // Each thread records into its own times, joined at the end.
    std::vector<PacedTimes> shardTimes(m_shards.size());
    for (std::size_t shard = 0; shard < m_shards.size(); ++shard) {
        // Room for every sample is reserved up front, so that no reallocation falls into the timed
        // requests.
        const std::size_t share = m_shards[shard]->clients.size() * static_cast<std::size_t>(count);
        shardTimes[shard].roundTrips.reserve(share);
        shardTimes[shard].lateness.reserve(share);
    }
    const auto start = Clock::now();
    forEach(static_cast<int>(clients), [&](std::size_t client) -> asio::awaitable<void> {
        PacedTimes& times = shardTimes[client % m_shards.size()];
        Socket& socket = m_sockets[client];
        asio::steady_timer timer(socket.get_executor());
        // With a period of 1 s and 4 clients, client 2 has its first turn 500 ms after the start.
        // Multiplying before dividing keeps the fraction that integer division of the period would
        // lose.
        auto turn = start + period * client / clients;
        // Turns advance from the schedule, not from the last reply. After a slow reply the next
        // turn may already be past; its timer then fires at once and the delay is counted as
        // lateness.
        for (int request = 0; request < count; ++request, turn += period) {
            timer.expires_at(turn);
            co_await timer.async_wait(asio::use_awaitable);
            const std::string frame = frames(client, request);
            // Taken after the frame is built, so the cost of building it counts as lateness and
            // not as round trip.
            const auto sent = Clock::now();
            co_await sendFrame(socket, frame);
            co_await receiveFrame(socket);
            times.roundTrips.push_back(seconds(Clock::now() - sent));
            times.lateness.push_back(seconds(sent - turn));
        }
    });
    PacedTimes times;
    for (PacedTimes& shard : shardTimes) {
        times.roundTrips.insert(times.roundTrips.end(), shard.roundTrips.begin(), shard.roundTrips.end());
        times.lateness.insert(times.lateness.end(), shard.lateness.begin(), shard.lateness.end());
    }
    return times;
}

protocol::Message ClientFleet::exchange(std::size_t client, const protocol::Message& request,
                                        std::string_view expectedType)
{
    asio::io_context& io = shardOf(client).io;
    protocol::Message reply;
    std::exception_ptr failure;
    // The lambdas may capture locals by reference because run() below returns only when the
    // coroutine has ended. An index beyond the fleet makes at() throw inside the coroutine, and
    // the error is rethrown to the caller.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            reply = co_await bench::exchange(m_sockets.at(client), request, expectedType);
        },
        [&](std::exception_ptr error) { failure = error; });
    // A context that has run out of work stays stopped, and run() would return at once without
    // this restart.
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return reply;
}

void ClientFleet::close()
{
    // Closes the TCP connections directly, without a TLS shutdown exchange.
    for (Socket& socket : m_sockets) {
        asio::error_code ignored;
        socket.lowest_layer().close(ignored);
    }
}

void ClientFleet::forEach(int concurrency,
                          const std::function<asio::awaitable<void>(std::size_t client)>& step)
{
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto failed = [&] {
        std::lock_guard lock(failureMutex);
        return failure != nullptr;
    };
    const int shards = static_cast<int>(m_shards.size());
    // One position per shard, used only by the coroutines on that shard's thread, so it needs no
    // lock.
    std::vector<std::size_t> next(m_shards.size(), 0);
    for (int index = 0; index < shards; ++index) {
        Shard& shard = *m_shards[static_cast<std::size_t>(index)];
        std::size_t& shardNext = next[static_cast<std::size_t>(index)];
        // The concurrency dealt out like the clients: the first shards take the remainder.
        const int workers = concurrency / shards + (index < concurrency % shards ? 1 : 0);
        // A concurrency of 10 over 4 shards gives 3, 3, 2 and 2 workers. A shard whose part is 0
        // still gets one, as its clients would otherwise never be visited.
        for (int worker = 0; worker < std::max(workers, 1); ++worker) {
            asio::co_spawn(
                shard.io,
                [&]() -> asio::awaitable<void> {
                    // The index is taken before the step suspends, so no two workers get the same
                    // client. After a failure, steps already begun run to their end but no new
                    // ones start.
                    while (shardNext < shard.clients.size() && !failed())
                        co_await step(shard.clients[shardNext++]);
                },
                [&](std::exception_ptr error) {
                    std::lock_guard lock(failureMutex);
                    if (error && !failure)
                        failure = error;
                });
        }
        shard.io.restart();
    }
    {
        // Leaving this scope joins the threads, so the failure can be read below without the
        // mutex.
        std::vector<std::jthread> others;
        for (std::size_t index = 1; index < m_shards.size(); ++index)
            others.emplace_back([&io = m_shards[index]->io] { io.run(); });
        m_shards.front()->io.run();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace yelk::bench

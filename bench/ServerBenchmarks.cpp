// The lock server under load from many clients on loopback: read throughput against the baseline
// server with the same clients, durable write throughput (against one durable SQLite update at a
// time, measured by the local benchmarks), the memory each seated idle session costs it, and how
// long a read takes while thousands of seated sessions each read now and then.

#include "BenchServers.h"
#include "Benchmarks.h"
#include "ClientFleet.h"
#include "CoresApart.h"
#include "RawConnection.h"
#include "ServerHistogram.h"

#include "protocol/FrameParser.h"
#include "protocol/Reply.h"
#include "store/LockStore.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace yelk::bench {

namespace {

using Clock = std::chrono::steady_clock;

// More would stay unseated at once than the server lets one address hold.
constexpr int loginConcurrency = 100;

// Client threads of the paced loads: one thread, put aside by the scheduler for a few milliseconds
// or busy with a burst of replies, sends every turn due meanwhile late. One per core: more wake up
// more often and take the CPU from the server they measure once the machine is busy.
int pacedThreads()
{
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

// Loopback addresses the cost curve's sessions connect from: 50,000 sessions would take nearly
// twice the ports one source address has for connections to one server port.
constexpr int curveSourceAddresses = 4;

// The server's resident size settles this long after a burst of logins.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Every client's every read the same request.
std::string sameRead(std::size_t, int)
{
    return readRequestFrame();
}

KeyProver readWriteKey()
{
    return KeyProver(std::string(store::defaults::classicReadWriteKey));
}

// Every session is a descriptor here and one in the server, which raises its limit as this process
// did (BenchMain.cpp): too few fail the benchmark with the reason rather than with a refused connect.
void requireDescriptors(int sessions)
{
    constexpr rlim_t spare = 100; // the store, pipes, the baseline's connections…
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = static_cast<rlim_t>(sessions) + spare;
    if (limit.rlim_cur < needed)
        throw std::runtime_error(std::to_string(sessions) + " sessions need " + std::to_string(needed) +
                                 " file descriptors; the limit is " + std::to_string(limit.rlim_cur) +
                                 " (raise the hard limit, ulimit -Hn)");
}

// The value below which fraction of values lie.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        throw std::runtime_error("no values to take a percentile of");
    const auto at =
        values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::ranges::nth_element(values, at);
    return *at;
}

// The round trips' median and 99th percentile and the client's own lateness.
void countPacedTimes(benchmark::State& state, const ClientFleet::PacedTimes& times)
{
    state.counters[counter::readP50] = percentile(times.roundTrips, 0.5);
    state.counters[counter::readP99] = percentile(times.roundTrips, 0.99);
    state.counters[counter::clientLateP99] = percentile(times.lateness, 0.99);
    state.counters[counter::items] = static_cast<double>(times.roundTrips.size());
}

// Every client logged in to the bench lock of a fresh lock server.
struct SeatedFleet
{
    SeatedFleet(int clients, int seats, LockServerRun::History history = LockServerRun::History::Kept,
                int threads = 1)
        : server(seats, history), fleet(server.port(), clients, threads)
    {
        KeyProver prover = readWriteKey();
        fleet.connect(std::min(clients, loginConcurrency), &prover, benchSlot);
    }

    LockServerRun server;
    ClientFleet fleet;
};

void serverReads(benchmark::State& state, BenchScale scale, LockServerRun::History history)
{
    skipOnFailure(state, [&] {
        SeatedFleet seated(scale.clients, scale.clients, history);
        const CoresApart apart(seated.server.pid());
        const double cpuBefore = cpuSeconds(seated.server.pid());
        for (auto _ : state)
            seated.fleet.run(sameRead, scale.requestsPerClient);
        countServerCpu(state, cpuSeconds(seated.server.pid()) - cpuBefore);
        // The loops do not look into the replies; every session must still be answered with its lock.
        for (int client = 0; client < scale.clients; ++client)
            seated.fleet.exchange(static_cast<std::size_t>(client), {{"type", "read"}}, "lock");
        state.counters[counter::items] = scale.clients * scale.requestsPerClient;
    });
}

void echoReads(benchmark::State& state, BenchScale scale, LockServerRun::History)
{
    skipOnFailure(state, [&] {
        EchoServerRun server(lockReplySize());
        ClientFleet fleet(server.port(), scale.clients);
        fleet.connect(scale.clients);
        const CoresApart apart(server.pid());
        const double cpuBefore = cpuSeconds(server.pid());
        for (auto _ : state)
            fleet.run(sameRead, scale.requestsPerClient);
        countServerCpu(state, cpuSeconds(server.pid()) - cpuBefore);
        state.counters[counter::items] = scale.clients * scale.requestsPerClient;
    });
}

// Writes of the bench lock's Counter, every write a new value: SQLite skips writing a row that would
// not change, and with it the commit's sync. The message is spelled out as the network client encodes
// it, rather than built as a JSON document, so that the clients, which share the machine with the
// server, cost no more than the echo baseline's. For the fleet's one thread.
class CounterWrites
{
public:
    std::string next()
    {
        return protocol::encodeFrame(R"({"cell":"counter","type":"write","value":)" +
                                     std::to_string(++m_value) + "}");
    }

private:
    std::int32_t m_value = 0;
};

// Settles the server's store for the timed writes (logSettlingWrites), with values the timed writes
// never reach.
void settleStoreLog(ClientFleet& fleet)
{
    for (int write = 0; write < logSettlingWrites; ++write)
        fleet.exchange(0, {{"type", "write"}, {"cell", "counter"}, {"value", -1 - write}}, "written");
}

void serverWrites(benchmark::State& state, BenchScale scale, LockServerRun::History history)
{
    skipOnFailure(state, [&] {
        SeatedFleet seated(scale.clients, scale.clients, history);
        settleStoreLog(seated.fleet);
        const std::string written = protocol::Written::frame().substr(protocol::frameHeaderSize);
        CounterWrites writes;
        const auto nextWrite = [&writes](std::size_t, int) { return writes.next(); };
        const CoresApart apart(seated.server.pid());
        const double cpuBefore = cpuSeconds(seated.server.pid());
        for (auto _ : state)
            seated.fleet.run(nextWrite, scale.requestsPerClient, written);
        countServerCpu(state, cpuSeconds(seated.server.pid()) - cpuBefore);
        state.counters[counter::items] = scale.clients * scale.requestsPerClient;
    });
}

// A write's time in the server (its metrics' histogram: the commit's wait included) while most
// clients read: one client in ten writes, the others read, each sending its next request as soon as
// its last was answered. The write load alone rewards a writing thread that takes the core whenever
// it likes; here the readers pay for that, and the writers wait behind them.
void writesAmongReads(benchmark::State& state, BenchScale scale, LockServerRun::History history)
{
    skipOnFailure(state, [&] {
        const auto writer = [](std::size_t client) { return client % 10 == 0; };
        SeatedFleet seated(scale.clients, scale.clients, history);
        settleStoreLog(seated.fleet);
        CounterWrites writes;
        const auto nextRequest = [&](std::size_t client, int) {
            return writer(client) ? writes.next() : readRequestFrame();
        };
        const CoresApart apart(seated.server.pid());
        const ServerHistogram before = ServerHistogram::fetch(seated.server.metricsPort(), "write");
        for (auto _ : state)
            seated.fleet.run(nextRequest, scale.requestsPerClient);
        const ServerHistogram during =
            ServerHistogram::fetch(seated.server.metricsPort(), "write").since(before);
        state.counters[counter::serverWriteP50] = during.percentile(0.5);
        state.counters[counter::serverWriteP99] = during.percentile(0.99);
        state.counters[counter::items] = scale.clients * scale.requestsPerClient;
        // The loop does not look into the replies; every session must still be answered in kind.
        for (std::size_t client = 0; client < static_cast<std::size_t>(scale.clients); ++client) {
            if (writer(client))
                seated.fleet.exchange(client, {{"type", "write"}, {"cell", "counter"}, {"value", 0}},
                                      "written");
            else
                seated.fleet.exchange(client, {{"type", "read"}}, "lock");
        }
    });
}

// Logs fleet's sessions in to the bench lock (the logins timed as the iteration), lets the server
// settle, and counts its resident memory grown since before per session.
void seatAndWeigh(benchmark::State& state, ClientFleet& fleet, pid_t server, std::size_t before, int sessions)
{
    KeyProver prover = readWriteKey();
    const auto start = Clock::now();
    fleet.connect(loginConcurrency, &prover, benchSlot);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    settle();
    const std::size_t after = residentBytes(server);
    state.counters[counter::bytesPerSession] =
        (static_cast<double>(after) - static_cast<double>(before)) / sessions;
}

void idleSessions(benchmark::State& state, BenchScale scale)
{
    skipOnFailure(state, [&] {
        // The server is measured once its first sessions have come and settled, so that what it
        // sets up once is not counted per session.
        requireDescriptors(scale.clients + scale.idleSessions);
        SeatedFleet warm(scale.clients, scale.clients + scale.idleSessions);
        settle();
        const std::size_t before = residentBytes(warm.server.pid());
        for (auto _ : state) {
            ClientFleet idle(warm.server.port(), scale.idleSessions);
            seatAndWeigh(state, idle, warm.server.pid(), before, scale.idleSessions);
        }
    });
}

// Every session reads once a second, the sessions' turns spread evenly over the second: the server's
// latency under the load of many sessions that are mostly idle. The client's own lateness shows that
// it keeps up.
void pacedReads(benchmark::State& state, BenchScale scale)
{
    skipOnFailure(state, [&] {
        requireDescriptors(scale.pacedSessions);
        SeatedFleet seated(scale.pacedSessions, scale.pacedSessions, LockServerRun::History::Kept,
                           pacedThreads());
        const double serverCpuBefore = cpuSeconds(seated.server.pid());
        const double clientCpuBefore = ownCpuSeconds();
        const ServerHistogram serverReadsBefore = ServerHistogram::fetch(seated.server.metricsPort(), "read");
        for (auto _ : state) {
            const ClientFleet::PacedTimes times =
                seated.fleet.paced(sameRead, scale.pacedSeconds, std::chrono::seconds(1));
            countPacedTimes(state, times);
        }
        // Who was busy: with the server's time near the run's, it is loaded to the full; with the
        // client's, the figures are the client's as much as the server's.
        const ServerHistogram serverReads = ServerHistogram::fetch(seated.server.metricsPort(), "read");
        state.counters[counter::serverReadP99] = serverReads.since(serverReadsBefore).percentile(0.99);
        countServerCpu(state, cpuSeconds(seated.server.pid()) - serverCpuBefore);
        state.counters[counter::clientCpuSeconds] =
            benchmark::Counter(ownCpuSeconds() - clientCpuBefore, benchmark::Counter::kAvgIterations);
        // The loop does not look into the replies; every session must still be answered with its lock.
        for (int client = 0; client < scale.pacedSessions; ++client)
            seated.fleet.exchange(static_cast<std::size_t>(client), {{"type", "read"}}, "lock");
    });
}

// How the cost of seated sessions grows with their number: the server's memory per idle seated
// session, as idleSessions measures it, then the read latency while each session reads once every
// curvePeriod, the turns spread evenly. The iteration's time is that of the logins.
void sessionCurve(benchmark::State& state, BenchScale scale, int sessions)
{
    skipOnFailure(state, [&] {
        requireDescriptors(scale.clients + sessions);
        SeatedFleet warm(scale.clients, scale.clients + sessions);
        settle();
        const std::size_t before = residentBytes(warm.server.pid());
        for (auto _ : state) {
            ClientFleet fleet(warm.server.port(), sessions, pacedThreads(), curveSourceAddresses);
            seatAndWeigh(state, fleet, warm.server.pid(), before, sessions);
            countPacedTimes(state, fleet.paced(sameRead, scale.curveReads, scale.curvePeriod));
            // The loop does not look into the replies; the last session must still be answered with
            // its lock.
            fleet.exchange(static_cast<std::size_t>(sessions - 1), {{"type", "read"}}, "lock");
        }
    });
}

} // namespace

void registerServerBenchmarks(const BenchScale& scale)
{
    using History = LockServerRun::History;
    struct Load
    {
        const char* name;
        void (*body)(benchmark::State&, BenchScale, History);
        History history;
    };
    for (const Load& load : {Load{name::serverReads, &serverReads, History::Kept},
                             Load{name::serverReadsWithoutHistory, &serverReads, History::None},
                             Load{name::echoReads, &echoReads, History::None},
                             Load{name::serverWrites, &serverWrites, History::Kept},
                             Load{name::serverWritesWithoutHistory, &serverWrites, History::None},
                             Load{name::writesAmongReads, &writesAmongReads, History::Kept}})
        benchmark::RegisterBenchmark(load.name, load.body, scale, load.history)
            ->Iterations(scale.loadRounds)
            ->Repetitions(scale.repetitions)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name::idleSessions, idleSessions, scale)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(name::pacedReads, pacedReads, scale)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const int sessions : scale.curveSessions)
        benchmark::RegisterBenchmark(sessionCurveName(sessions).c_str(), sessionCurve, scale, sessions)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

} // namespace yelk::bench

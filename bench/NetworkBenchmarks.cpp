// One client on loopback: the Counter cell read through the classic component from a lock server,
// and a whole connect, login and first read through the network client, each against a raw TLS
// exchange of the same size with the baseline server; and the TLS handshake alone, for its share of
// the login.

#include "BenchServers.h"
#include "Benchmarks.h"
#include "CoresApart.h"
#include "RawConnection.h"
#include "YelkInstance.h"

#include "com/DispatchCall.h"
#include "lockcomp/YelkInterface.h"
#include "netclient/LockClient.h"
#include "protocol/FrameParser.h"
#include "store/LockStore.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace yelk::bench {

namespace {

using Clock = std::chrono::steady_clock;

void networkComponentRead(benchmark::State& state)
{
    skipOnFailure(state, [&] {
        LockServerRun server(1);
        YelkInstance yelk;
        yelk.openServed(server.port());
        const CoresApart apart(server.pid());
        for (auto _ : state)
            benchmark::DoNotOptimize(com::getProperty(*yelk, lockcomp::yelkDispatch::Counter).toInteger());
    });
}

void rawRoundTrip(benchmark::State& state)
{
    skipOnFailure(state, [&] {
        const std::size_t replyBytes = protocol::frameHeaderSize + lockReplySize();
        EchoServerRun server(lockReplySize());
        RawConnection connection(server.port());
        const CoresApart apart(server.pid());
        for (auto _ : state)
            connection.roundTrip(readRequestFrame(), replyBytes);
    });
}

void login(benchmark::State& state)
{
    skipOnFailure(state, [&] {
        LockServerRun server(1);
        const double cpuBefore = cpuSeconds(server.pid());
        for (auto _ : state) {
            netclient::LockClient client;
            client.connect({"127.0.0.1", server.port()});
            client.open(locks::Model::Classic);
            client.login(store::defaults::classicReadWriteKey);
            benchmark::DoNotOptimize(client.read().lock.counter);
            client.close();
        }
        countServerCpu(state, cpuSeconds(server.pid()) - cpuBefore);
    });
}

void rawConnect(benchmark::State& state)
{
    skipOnFailure(state, [&] {
        const std::size_t replyBytes = protocol::frameHeaderSize + lockReplySize();
        EchoServerRun server(lockReplySize());
        for (auto _ : state)
            RawConnection(server.port()).roundTrip(readRequestFrame(), replyBytes);
    });
}

// The handshake as the network client makes it when it connects, timed apart from the TCP connect.
void tlsHandshake(benchmark::State& state)
{
    skipOnFailure(state, [&] {
        LockServerRun server(1);
        const double cpuBefore = cpuSeconds(server.pid());
        for (auto _ : state) {
            RawConnection connection(server.port(), RawConnection::Handshake::Later);
            const auto start = Clock::now();
            connection.handshake();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        countServerCpu(state, cpuSeconds(server.pid()) - cpuBefore);
    });
}

} // namespace

void registerNetworkBenchmarks(const BenchScale& scale)
{
    for (const auto& [benchName, body, iterations, unit] :
         {std::tuple{name::networkRead, &networkComponentRead, scale.networkReads, benchmark::kMicrosecond},
          {name::rawRoundTrip, rawRoundTrip, scale.networkReads, benchmark::kMicrosecond},
          {name::login, login, scale.logins, benchmark::kMillisecond},
          {name::rawConnect, rawConnect, scale.logins, benchmark::kMillisecond}})
        benchmark::RegisterBenchmark(benchName, body)
            ->Iterations(iterations)
            ->Repetitions(scale.repetitions)
            ->UseRealTime()
            ->Unit(unit);
    benchmark::RegisterBenchmark(name::tlsHandshake, tlsHandshake)
        ->Iterations(scale.handshakes)
        ->Repetitions(scale.repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace yelk::bench

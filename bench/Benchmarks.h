#pragma once

#include "BenchScale.h"

#include "store/Database.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <string>

// The benchmarks, registered with Google Benchmark at the run's scale, and their names, by which the
// figure table pairs each figure with its baseline.
namespace yelk::bench {

namespace name {
inline constexpr const char* consoleStart = "Start/console";
inline constexpr const char* bareStart = "Start/bareWindow";
inline constexpr const char* componentRead = "LocalRead/component";
inline constexpr const char* sqliteSelect = "LocalRead/sqliteSelect";
inline constexpr const char* componentWrite = "LocalWrite/component";
inline constexpr const char* sqliteUpdate = "LocalWrite/sqliteUpdate";
inline constexpr const char* networkRead = "NetworkRead/component";
inline constexpr const char* rawRoundTrip = "NetworkRead/rawTls";
inline constexpr const char* serverReads = "ServerReads/lockServer";
inline constexpr const char* echoReads = "ServerReads/echoServer";
inline constexpr const char* serverWrites = "ServerWrites/lockServer";
inline constexpr const char* serverReadsWithoutHistory = "ServerReads/lockServerWithoutHistory";
inline constexpr const char* serverWritesWithoutHistory = "ServerWrites/lockServerWithoutHistory";
inline constexpr const char* writesAmongReads = "WritesAmongReads/lockServer";
inline constexpr const char* idleSessions = "IdleSessions/lockServer";
inline constexpr const char* pacedReads = "PacedReads/lockServer";
// One benchmark per point of the cost curve: this name, '/' and the number of sessions.
inline constexpr const char* sessionCurve = "SessionCurve/lockServer";
inline constexpr const char* login = "Login/lockServer";
inline constexpr const char* rawConnect = "Login/rawTls";
inline constexpr const char* tlsHandshake = "Login/tlsHandshake";
} // namespace name

// The cost curve's benchmark at that many sessions.
inline std::string sessionCurveName(int sessions)
{
    return std::string(name::sessionCurve) + "/" + std::to_string(sessions);
}

// Counters the benchmarks report besides their time per iteration.
namespace counter {
inline constexpr const char* items = "items";                       // requests per iteration
inline constexpr const char* peakBytes = "peakBytes";               // a process's peak resident memory
inline constexpr const char* bytesPerSession = "bytesPerSession";   // server memory per idle session
inline constexpr const char* serverCpuSeconds = "serverCpuSeconds"; // server CPU per iteration
inline constexpr const char* clientCpuSeconds = "clientCpuSeconds"; // the benchmark's own CPU per iteration
// Round trips of paced reads: the median and the 99th percentile, in seconds; and how late the
// client sent its 99th percentile read against its turn, its own share of the delay.
inline constexpr const char* readP50 = "readP50";
inline constexpr const char* readP99 = "readP99";
inline constexpr const char* clientLateP99 = "clientLateP99";
// The 99th percentile of the same reads as the server timed them (its metrics' histogram), in seconds.
inline constexpr const char* serverReadP99 = "serverReadP99";
// The median and 99th percentile of writes as the server timed them, in seconds.
inline constexpr const char* serverWriteP50 = "serverWriteP50";
inline constexpr const char* serverWriteP99 = "serverWriteP99";
} // namespace counter

// Durable writes are timed on a store whose log has started over once, as the log of a store in use
// has: until then every commit grows the log's file, and such a sync costs about twice one that
// writes over the log's old pages. Each of these writes commits alone, before the clock starts.
inline constexpr int logSettlingWrites = store::Database::walCheckpointPages + 1;

// Reports the CPU time a server process used over all iterations, per iteration: its own cost, apart
// from what the machine's load adds to the wall time.
inline void countServerCpu(benchmark::State& state, double seconds)
{
    state.counters[counter::serverCpuSeconds] =
        benchmark::Counter(seconds, benchmark::Counter::kAvgIterations);
}

// Runs a benchmark's body; a failure skips that benchmark, with its message, instead of ending the run.
template <class Body> void skipOnFailure(benchmark::State& state, Body&& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void registerWindowBenchmarks(const BenchScale& scale);
void registerLocalBenchmarks(const BenchScale& scale);
void registerNetworkBenchmarks(const BenchScale& scale);
void registerServerBenchmarks(const BenchScale& scale);

} // namespace yelk::bench

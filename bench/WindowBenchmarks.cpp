// Console start to first paint, and its peak memory, against a bare Qt window with the same
// controls: each iteration is one whole process of yelk-bench-window, timed from its spawn to the
// "painted" line it writes after the window's first paint, its peak memory as it reports it then.

#include "Benchmarks.h"
#include "TempStore.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yelk::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct WindowProcess
{
    double secondsToPaint = 0;
    double peakBytes = 0;
    std::string output;
};

// Runs the window driver in mode to its end. With "painted" expected, the time is taken when that
// line arrives; the window quits by itself after it.
WindowProcess runDriver(const char* mode, const char* option = nullptr)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::array<char*, 4> argv{const_cast<char*>(YELK_BENCH_WINDOW_PATH), const_cast<char*>(mode),
                              const_cast<char*>(option), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start the window driver");
    }

    WindowProcess process;
    const auto giveUp = start + std::chrono::seconds(20);
    bool painted = false;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t size = read(fds[0], buffer, sizeof buffer);
        if (size <= 0)
            break;
        process.output.append(buffer, static_cast<std::size_t>(size));
        if (!painted && process.output.find("painted\n") != std::string::npos) {
            painted = true;
            process.secondsToPaint = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    close(fds[0]);
    int status = 0;
    if (Clock::now() >= giveUp)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("the window driver (") + mode + ") failed");
    if (option)
        return process;
    if (!painted)
        throw std::runtime_error(std::string("the window driver (") + mode + ") never painted");
    // Its own report: the peak the kernel would give here for it also counts this process's own
    // (WindowDriver.cpp says why).
    std::smatch peak;
    if (!std::regex_search(process.output, peak, std::regex("\\npeak (\\d+)\\n")))
        throw std::runtime_error(std::string("the window driver (") + mode + ") reported no peak memory");
    process.peakBytes = std::stod(peak[1].str());
    return process;
}

void timeStarts(benchmark::State& state, const char* mode)
{
    test::TempStore store; // the console's components must not touch the user's own store
    skipOnFailure(state, [&] {
        static const bool sameControls =
            runDriver("console", "--census").output == runDriver("bare", "--census").output;
        if (!sameControls)
            throw std::runtime_error("the bare window's controls are no longer the console's");
        double peakBytes = 0;
        for (auto _ : state) {
            const WindowProcess process = runDriver(mode);
            state.SetIterationTime(process.secondsToPaint);
            peakBytes += process.peakBytes;
        }
        state.counters[counter::peakBytes] =
            benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
    });
}

} // namespace

void registerWindowBenchmarks(const BenchScale& scale)
{
    for (const auto& [benchName, mode] :
         {std::pair{name::consoleStart, "console"}, {name::bareStart, "bare"}})
        benchmark::RegisterBenchmark(benchName, timeStarts, mode)
            ->UseManualTime()
            ->Iterations(scale.windowStarts)
            ->Repetitions(scale.repetitions)
            ->Unit(benchmark::kMillisecond);
}

} // namespace yelk::bench

/*
 * Starts the server processes under load and reads what they and the benchmark cost in memory and
 * CPU time. Each constructor blocks until the child's output names its port and throws with that
 * output when no port appears. The CPU readings are running totals, so the cost of a stretch of
 * work is the difference between two of them.
 */
#include "BenchServers.h"

#include "ProcessStatus.h"

#include "store/LockStore.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace yelk::bench {

namespace {

// Runs inside the initializer of m_server, so the seats are in the store before the server process
// starts; m_store must therefore stay declared before m_server.
std::filesystem::path withSeats(std::filesystem::path store, std::int32_t seats)
{
    store::LockStore(store).updateLock(benchSlot, store::LockUpdate{.ntUser = seats, .ntUserMax = seats});
    return store;
}

std::vector<std::string> serverOptions(LockServerRun::History history)
{
    std::vector<std::string> options{"--metrics-port", "0"};
    if (history == LockServerRun::History::None)
        options.push_back("--no-history");
    return options;
}

} // namespace

LockServerRun::LockServerRun(std::int32_t seats, History history)
    : m_server(withSeats(m_store.path(), seats), serverOptions(history))
{
    const auto port = m_server.waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    if (!port)
        throw std::runtime_error("the lock server did not serve its metrics: " + m_server.log());
    m_metricsPort = static_cast<std::uint16_t>(std::stoi(*port));
}

EchoServerRun::EchoServerRun(std::size_t replySize)
    : m_process({YELK_BENCH_ECHO_PATH, "--reply-size", std::to_string(replySize)},
                test::ChildProcess::Capture::Error)
{
    // The newline in the pattern makes sure the whole number has arrived: without it, a partly
    // read line could match with the port's first digits only.
    const auto port = m_process.waitFor(std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    if (!port)
        throw std::runtime_error("the echo server did not start: " + m_process.captured());
    m_port = static_cast<std::uint16_t>(std::stoi(*port));
}

std::size_t residentBytes(pid_t pid)
{
    return processStatusBytes(std::to_string(pid), "VmRSS");
}

double cpuSeconds(pid_t pid)
{
    // The scheduler's run time per thread, in nanoseconds: finer than the clock ticks of /proc/PID/stat.
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        // A thread that ends after the listing has no readable file and adds nothing;
        // 2,500,000,000 ns read here adds 2.5 s.
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (schedstat >> nanoseconds)
            seconds += nanoseconds / 1e9;
    }
    return seconds;
}

double ownCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace yelk::bench

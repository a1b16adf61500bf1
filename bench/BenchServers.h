#pragma once

#include "ServerProcess.h"
#include "TempStore.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The servers the network benchmarks load, each its own process on loopback: the lock server over a
// fresh lock store, and the baseline server that only answers frames.
namespace yelk::bench {

// The lock the server benchmarks log in to: the default classic standard lock, opened with the
// default read/write key.
inline constexpr std::int64_t benchSlot = 1;

// yelk-lockserver on a fresh default store whose bench lock grants seats network seats; with its
// usage history, as it runs by default, or without (--no-history), to tell what the history costs;
// with its metrics on a loopback port, for its own request times.
class LockServerRun
{
public:
    enum class History
    {
        Kept,
        None
    };
    explicit LockServerRun(std::int32_t seats, History history = History::Kept);

    std::uint16_t port() const { return m_server.port(); }
    pid_t pid() const { return m_server.pid(); }
    std::uint16_t metricsPort() const { return m_metricsPort; }

private:
    test::TempStore m_store;
    test::ServerProcess m_server;
    std::uint16_t m_metricsPort = 0;
};

// yelk-bench-echo: answers every frame with a frame of replySize payload bytes.
class EchoServerRun
{
public:
    explicit EchoServerRun(std::size_t replySize);

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_process.pid(); }

private:
    test::ChildProcess m_process;
    std::uint16_t m_port = 0;
};

// Resident memory of a process now, in bytes.
std::size_t residentBytes(pid_t pid);
// CPU time the threads of a process now running have used so far, in seconds.
double cpuSeconds(pid_t pid);
// CPU time this process has used so far, in seconds, its threads that have ended included.
double ownCpuSeconds();

} // namespace yelk::bench

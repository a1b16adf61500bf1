#pragma once

#include "netclient/ServerAddress.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace yelk::test {

// A program run for a test, its standard output or error collected on a thread. Killed when the
// object goes, if still running.
class ChildProcess
{
public:
    enum class Capture
    {
        Output,
        Error
    };
    enum class Input
    {
        None,
        Pipe // send() writes to its standard input
    };
    ChildProcess(const std::vector<std::string>& arguments, Capture capture, Input input = Input::None);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the captured text matches pattern; its first group, or none when the program
    // ends or the wait times out.
    std::optional<std::string> waitFor(const std::regex& pattern,
                                       std::chrono::seconds timeout = std::chrono::seconds(10));
    std::string captured() const;
    // Writes to the program's standard input (Input::Pipe); closeInput() ends it.
    void send(std::string_view text);
    void closeInput();
    pid_t pid() const { return m_pid; }
    // Waits for the program to end by itself, killing it when it has not within timeout; its wait
    // status.
    int finish(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Sends the signal and waits for the program to end, killing it when it has not within 10 s;
    // its wait status.
    int signalAndWait(int signal);

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    int m_input = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_captured;
    bool m_ended = false;
};

// The answer, headers included, to "GET path" on a loopback port (the server's metrics), named as
// 127.0.0.1:PORT; a server that never answers fails the test after 10 s instead of hanging it.
std::string httpGet(std::uint16_t port, const std::string& path);

// yelk-lockserver on a temporary store, on a port it picks; ready once constructed.
class ServerProcess
{
public:
    // options are further command-line options; the admin socket lies beside the store. With a
    // descriptor limit, the server may open no more files than that (soft and hard limit).
    explicit ServerProcess(const std::filesystem::path& store, const std::vector<std::string>& options = {},
                           std::optional<unsigned> descriptorLimit = std::nullopt);

    netclient::ServerAddress address() const { return {"127.0.0.1", m_port}; }
    std::uint16_t port() const { return m_port; }
    std::string log() const { return m_process.captured(); }
    // Waits for the log to match pattern; its first group, or none.
    std::optional<std::string> waitForLog(const std::regex& pattern,
                                          std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        return m_process.waitFor(pattern, timeout);
    }
    const std::filesystem::path& adminSocket() const { return m_adminSocket; }
    pid_t pid() const { return m_process.pid(); }
    // SIGTERM; the exit status.
    int stop();
    // SIGKILL, as a crash.
    void kill();

private:
    std::filesystem::path m_adminSocket;
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace yelk::test

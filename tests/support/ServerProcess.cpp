#include "ServerProcess.h"

#include "RawHttp.h"

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yelk::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Capture capture, Input input)
{
    int fds[2];
    int inputFds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0 || (input == Input::Pipe && pipe2(inputFds, O_CLOEXEC) != 0))
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1],
                                     capture == Capture::Output ? STDOUT_FILENO : STDERR_FILENO);
    if (input == Input::Pipe)
        posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (input == Input::Pipe)
        close(inputFds[0]);
    m_input = inputFds[1];
    if (failed != 0) {
        close(fds[0]);
        closeInput();
        throw std::runtime_error("cannot start " + arguments.front());
    }
    m_pipe = fds[0];
    m_reader = std::thread([this] {
        char buffer[4096];
        ssize_t size = 0;
        while ((size = read(m_pipe, buffer, sizeof buffer)) > 0) {
            const std::lock_guard lock(m_mutex);
            m_captured.append(buffer, static_cast<std::size_t>(size));
            m_changed.notify_all();
        }
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    });
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        signalAndWait(SIGKILL);
    m_reader.join();
    close(m_pipe);
    closeInput();
}

void ChildProcess::send(std::string_view text)
{
    // A program that has ended fails the test with an error, rather than ending the test by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    while (!text.empty()) {
        const ssize_t written = write(m_input, text.data(), text.size());
        if (written <= 0)
            throw std::runtime_error("cannot write to the program's input");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        close(m_input);
    m_input = -1;
}

std::optional<std::string> ChildProcess::waitFor(const std::regex& pattern, std::chrono::seconds timeout)
{
    std::unique_lock lock(m_mutex);
    std::smatch match;
    m_changed.wait_for(lock, timeout,
                       [&] { return std::regex_search(m_captured, match, pattern) || m_ended; });
    if (!std::regex_search(m_captured, match, pattern))
        return std::nullopt;
    return match.size() > 1 ? match[1].str() : match[0].str();
}

std::string ChildProcess::captured() const
{
    const std::lock_guard lock(m_mutex);
    return m_captured;
}

int ChildProcess::finish(std::chrono::seconds timeout)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }
    return signalAndWait(SIGKILL);
}

int ChildProcess::signalAndWait(int signal)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            ::kill(m_pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    return status;
}

std::string httpGet(std::uint16_t port, const std::string& path)
{
    return httpExchange(port,
                        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

namespace {

std::vector<std::string> serverArguments(const std::filesystem::path& store,
                                         const std::filesystem::path& adminSocket,
                                         const std::vector<std::string>& options,
                                         std::optional<unsigned> descriptorLimit)
{
    std::vector<std::string> arguments;
    // prlimit (util-linux) sets the limit and becomes the server.
    if (descriptorLimit)
        arguments = {"/usr/bin/prlimit",
                     "--nofile=" + std::to_string(*descriptorLimit) + ":" + std::to_string(*descriptorLimit)};
    arguments.insert(arguments.end(), {YELK_LOCKSERVER_PATH, "--port", "0", "--store", store.string(),
                                       "--admin-socket", adminSocket.string()});
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
}

} // namespace

ServerProcess::ServerProcess(const std::filesystem::path& store, const std::vector<std::string>& options,
                             std::optional<unsigned> descriptorLimit)
    : m_adminSocket(store.parent_path() / "lockserver.sock"),
      m_process(serverArguments(store, m_adminSocket, options, descriptorLimit), ChildProcess::Capture::Error)
{
    // Any listening address: a test of a server that reaches the network listens on 0.0.0.0 and
    // still connects over loopback.
    const auto port = m_process.waitFor(std::regex("listening on \\S+:(\\d+)\n"));
    if (!port)
        throw std::runtime_error("the lock server did not start: " + m_process.captured());
    m_port = static_cast<std::uint16_t>(std::stoi(*port));
}

int ServerProcess::stop()
{
    return m_process.signalAndWait(SIGTERM);
}

void ServerProcess::kill()
{
    m_process.signalAndWait(SIGKILL);
}

} // namespace yelk::test

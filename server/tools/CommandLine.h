#pragma once

#include "locks/Lock.h"
#include "server/service/ServerSettings.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace yelk::server {

// What yelk-lockserver was asked to do, from its command line and the settings file it names.
struct Invocation
{
    enum class Command
    {
        Serve,
        Sessions, // list the running server's locks and sessions
        Release,  // end sessions of the running server, freeing their seats
        Diagnose, // tell why a console cannot reach a server
        WebUrl,   // a one-time link to the running server's status page
        Usage,    // how the running server's seats were used
    };
    Command command = Command::Serve;
    ServerSettings settings;
    // The admin socket to serve or to call, when given; an empty path: no admin channel.
    std::optional<std::filesystem::path> adminSocket;

    bool json = false; // sessions, release, usage
    bool csv = false;  // usage
    std::string since = "24h"; // usage
    std::optional<std::uint64_t> session;
    std::optional<std::int64_t> lock;
    std::chrono::seconds block{0};

    std::string server; // diagnose
    locks::Model model = locks::Model::Classic;
};

// The command line: serving options (each may come from a settings file instead, named by
// --settings; the command line wins) and the operator's sub-commands.
class CommandLine
{
public:
    CommandLine();

    // Reads the arguments. None when the program is to go on with invocation(); otherwise the
    // exit status, after the help or the error has been written to out or err.
    std::optional<int> parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
    const Invocation& invocation() const { return m_invocation; }

private:
    void defineServing();
    void defineCommands();

    CLI::App m_app;
    Invocation m_invocation;
    std::string m_store;
    std::string m_adminSocket;
    long long m_idleSeconds = 0;
    long long m_blockSeconds = 0;
    std::vector<std::string> m_seatsPerAddress;
    CLI::App* m_sessions = nullptr;
    CLI::App* m_release = nullptr;
    CLI::App* m_diagnose = nullptr;
    CLI::App* m_webUrl = nullptr;
    CLI::App* m_usage = nullptr;
    std::string m_history;
    bool m_noHistory = false;
    long long m_historyDays = 0;
};

} // namespace yelk::server

#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace CLI {
class App;
}

// The tool's commands, one table entry each: the options a command takes and what it does.
namespace yelk::admin {

enum ExitCode : int
{
    Success = 0,
    Failure = 1,    // bad input, a missing or busy store: nothing was changed
    UsageError = 2, // the command line itself is wrong
};

// Everything the command line can say; each command reads the fields its options fill.
struct Args
{
    std::string store; // the default location when left empty
    bool json = false;
    std::int64_t slot = 0;
    std::string model;
    std::string interface = "standard";
    bool detached = false;
    std::optional<std::string> serialNumber;
    std::optional<std::string> specialId;
    std::optional<std::string> dataPartition;
    std::optional<std::int32_t> counter;
    std::optional<std::int32_t> timer;
    std::optional<std::int32_t> ntUser;
    std::optional<std::int32_t> ntUserMax;
    std::optional<std::string> keysFile; // "-" for standard input
    std::string file;                    // backup, restore, import: the file worked on
    bool force = false;
    bool dryRun = false;
    bool empty = false; // init: no default locks
    std::optional<std::string> adminSocket; // of the lock server asked for seats in use
};

struct Command
{
    const char* name;
    const char* summary;
    void (*defineOptions)(CLI::App& command, Args& args);
    // Returns the exit code; failures are thrown and reported by the caller.
    int (*run)(const Args& args, std::istream& in, std::ostream& out);
};

std::span<const Command> commands();

} // namespace yelk::admin

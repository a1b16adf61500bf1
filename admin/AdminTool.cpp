#include "admin/AdminTool.h"

#include "admin/Commands.h"
#include "store/LockStore.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace yelk::admin {

int runAdminTool(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err)
{
    CLI::App app("Provisions and inspects the emulated locks of a Yelk Sarnet lock store.", "yelk-lockadmin");
    app.fallthrough(); // global options may also follow the command
    app.require_subcommand(1);
    app.set_version_flag("--version", "yelk-lockadmin " YELK_VERSION, "Print the version and exit");
    Args parsed;
    app.add_option(
           "--store", parsed.store,
           "The lock store (default: $YELK_LOCK_STORE, else $XDG_DATA_HOME/yelk-sarnet/locks.db, else "
           "~/.local/share/yelk-sarnet/locks.db)")
        ->type_name("PATH");
    std::vector<std::pair<const CLI::App*, const Command*>> subcommands;
    for (const Command& command : commands()) {
        CLI::App* subcommand = app.add_subcommand(command.name, command.summary);
        command.defineOptions(*subcommand, parsed);
        subcommands.emplace_back(subcommand, &command);
    }

    std::ranges::reverse(args); // CLI11 takes the arguments last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        if (const auto words = app.remaining(); app.get_subcommands().empty() && !words.empty()) {
            std::string names;
            for (const Command& command : commands())
                names += std::string(names.empty() ? "" : ", ") + command.name;
            err << "yelk-lockadmin: unknown command \"" << words.front() << "\"; the commands are " << names
                << ". Run with --help for more information.\n";
            return UsageError;
        }
        return app.exit(error, out, err) == 0 ? Success : UsageError;
    }

    const auto chosen =
        std::ranges::find_if(subcommands, [](const auto& entry) { return entry.first->parsed(); });
    try {
        if (parsed.store.empty())
            parsed.store = store::LockStore::defaultPath().string();
        return chosen->second->run(parsed, in, out);
    } catch (const std::exception& error) {
        err << "yelk-lockadmin: " << error.what() << '\n';
        return Failure;
    }
}

} // namespace yelk::admin

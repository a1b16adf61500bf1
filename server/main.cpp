// yelk-lockserver: serves the attached locks of a lock store to consoles on the network.

#include "server/LockServer.h"

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Thousands of sessions need as many descriptors; take all the system allows this process.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    using yelk::server::ServerSettings;

    CLI::App app{"Serves the attached locks of a lock store to consoles on the network."};
    ServerSettings settings;
    std::string store;
    app.add_option("--listen", settings.address,
                   "IP address to listen on; 0.0.0.0 or :: serves every interface (default: 127.0.0.1, this "
                   "computer only)");
    app.add_option("--port", settings.port, "TCP port; 0 picks a free one (default: 47474)");
    app.add_option("--store", store,
                   "lock store file (default: $YELK_LOCK_STORE, else "
                   "$XDG_DATA_HOME/yelk-sarnet/locks.db)");
    CLI11_PARSE(app, argc, argv);

    auto logger = spdlog::stderr_logger_mt("yelk-lockserver");
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %l %v");
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);

    try {
        settings.store = store.empty() ? yelk::store::LockStore::defaultPath() : std::filesystem::path(store);
        raiseDescriptorLimit();
        asio::io_context io(1);
        yelk::server::LockServer server(io, settings);
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&server](const asio::error_code& error, int signal) {
            if (error)
                return;
            spdlog::info("stopping on signal {}", signal);
            server.stop();
        });
        server.start();
        spdlog::info("serving the lock store {}", settings.store.string());
        spdlog::info("listening on {}", yelk::server::endpointText(server.endpoint()));
        io.run();
        spdlog::info("stopped");
        return 0;
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }
}

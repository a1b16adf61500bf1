// yelk-lockserver: serves the attached locks of a lock store to consoles on the network, and the
// operator's commands for a running server.

#include "server/adminclient/AdminSocket.h"
#include "server/network/EndpointText.h"
#include "server/network/LockServer.h"
#include "server/service/LogLines.h"
#include "server/service/TimeText.h"
#include "server/tools/CommandLine.h"
#include "server/tools/OperatorCommands.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/signalfd.h>

namespace {

using yelk::server::Invocation;

// SIGINT and SIGTERM, read by the event loop from a signalfd. They are blocked in the thread that
// makes this, and so in every thread started after, and no signal handler runs at all: a handler
// only wakes the loop if the signal lands in the right thread at the right moment, which a tool
// that defers handlers (ThreadSanitizer) showed to fail now and then.
class StopSignals
{
public:
    explicit StopSignals(asio::io_context& io) : m_descriptor(io)
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0)
            throw std::runtime_error("cannot block the stop signals");
        const int descriptor = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
        if (descriptor < 0)
            throw std::runtime_error("cannot watch the stop signals");
        m_descriptor.assign(descriptor);
    }

    // Calls stop with the signal's number when the first arrives.
    template <class Stop> void onFirst(Stop stop)
    {
        m_descriptor.async_read_some(asio::buffer(&m_received, sizeof m_received),
                                     [this, stop](const asio::error_code& error, std::size_t size) {
                                         if (!error && size == sizeof m_received)
                                             stop(static_cast<int>(m_received.ssi_signo));
                                     });
    }

private:
    asio::posix::stream_descriptor m_descriptor;
    signalfd_siginfo m_received{};
};

// Thousands of sessions need as many descriptors; take all the system allows this process.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The admin channel at the given place; at the usual place, when none was given, if it can be made.
void openAdminChannel(yelk::server::LockServer& server, const Invocation& invocation)
{
    const auto path = invocation.adminSocket.value_or(yelk::server::defaultAdminSocket());
    if (path.empty())
        return;
    try {
        server.openAdminChannel(path);
        spdlog::info("admin channel on {}", path.string());
    } catch (const std::exception& error) {
        if (invocation.adminSocket)
            throw;
        spdlog::warn("no admin channel: {}; name one with --admin-socket", error.what());
    }
}

int serve(const Invocation& invocation)
{
    spdlog::set_default_logger(yelk::server::makeServerLogger("yelk-lockserver"));

    const yelk::server::ServerSettings& settings = invocation.settings;
    try {
        raiseDescriptorLimit();
        asio::io_context io(1);
        StopSignals stopSignals(io); // before the server starts its threads
        yelk::server::LockServer server(io, settings);
        stopSignals.onFirst([&server](int signal) {
            spdlog::info("stopping on signal {}", signal);
            server.stop();
        });
        openAdminChannel(server, invocation);
        server.start();
        spdlog::info("serving the lock store {}", settings.store.string());
        if (settings.idleTimeout > std::chrono::milliseconds::zero())
            spdlog::info("seated sessions idle for {} lose their seat",
                         yelk::server::durationText(settings.idleTimeout));
        if (!settings.allow.empty())
            spdlog::info("serving only {}", fmt::join(settings.allow, ", "));
        if (!settings.deny.empty())
            spdlog::info("never serving {}", fmt::join(settings.deny, ", "));
        if (const auto port = server.metricsPort())
            spdlog::info("metrics on http://127.0.0.1:{}/metrics", *port);
        if (const auto port = server.webPort())
            spdlog::info("status page on http://127.0.0.1:{}/ (enter it with a link from \"yelk-lockserver "
                         "web-url\")",
                         *port);
        spdlog::info("listening on {}", yelk::server::endpointText(server.endpoint()));
        io.run();
        spdlog::info("stopped");
        return 0;
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    yelk::server::CommandLine commandLine;
    if (const auto exitStatus = commandLine.parse(argc, argv, std::cout, std::cerr))
        return *exitStatus;
    const Invocation& invocation = commandLine.invocation();
    if (invocation.command != Invocation::Command::Serve)
        return yelk::server::runOperatorCommand(invocation, std::cin, std::cout, std::cerr);
    return serve(invocation);
}

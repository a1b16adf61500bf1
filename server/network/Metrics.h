#pragma once

#include "protocol/Message.h"
#include "server/service/RequestHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yelk::server {

// The server's counters, and their rendering with the gauges of the moment in the Prometheus text
// format. Logins, writes and errors are counted from the replies the server sends, so every
// outcome of a request is counted once, whichever code produced it.
class Metrics
{
public:
    enum class Dismissal
    {
        Operator,
        Idle
    };

    // Gauges read when the metrics are asked for.
    struct Snapshot
    {
        std::int64_t sessions = 0; // connections open, seated or not
        struct Lock
        {
            std::int64_t slot = 0;
            std::int32_t seats = 0;
            std::int32_t inUse = 0;
        };
        std::vector<Lock> locks; // the served (attached) locks
        RequestHandler::LoginCounts logins;
    };

    void connectionAccepted() { ++m_connections; }
    void connectionRefused() { ++m_refused; }
    void connectionCapped() { ++m_capped; }
    void connectionDisplaced() { ++m_displaced; }
    void replySent(const protocol::Message& reply);
    void sessionDismissed(Dismissal why) { ++m_dismissed[why]; }

    std::string render(const Snapshot& now) const;

private:
    std::uint64_t m_connections = 0;
    std::uint64_t m_refused = 0;
    std::uint64_t m_capped = 0;
    std::uint64_t m_displaced = 0;
    std::uint64_t m_loginsGranted = 0;
    std::uint64_t m_writes = 0;
    std::map<std::string, std::uint64_t> m_errors; // by the reply's error code
    std::map<Dismissal, std::uint64_t> m_dismissed;
};

} // namespace yelk::server

#pragma once

#include "protocol/Message.h"
#include "protocol/Request.h"
#include "server/service/RequestHandler.h"

#include <array>
#include <chrono>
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
    // A reply encoded once and sent as a frame, answering a request of kind answered: a read's lock,
    // or a write's written.
    void frameSent(protocol::RequestKind answered);
    void sessionDismissed(Dismissal why) { ++m_dismissed[why]; }
    // A request of kind answered took this long, from the read that completed its frame to its
    // reply handed to the socket. Costs a few comparisons: it runs for every request.
    void requestServed(protocol::RequestKind kind, std::chrono::steady_clock::duration took);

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

    // The upper bounds of the request-time buckets, 0.1 ms to 50 ms.
    static constexpr std::array<std::chrono::microseconds, 9> requestTimeBounds{
        std::chrono::microseconds(100),   std::chrono::microseconds(250),   std::chrono::microseconds(500),
        std::chrono::microseconds(1000),  std::chrono::microseconds(2500),  std::chrono::microseconds(5000),
        std::chrono::microseconds(10000), std::chrono::microseconds(25000), std::chrono::microseconds(50000)};
    struct RequestTimes
    {
        // Requests by the first bound they stay within; the last, those beyond every bound.
        std::array<std::uint64_t, requestTimeBounds.size() + 1> buckets{};
        std::chrono::steady_clock::duration total{};
    };
    std::array<RequestTimes, protocol::requestKinds> m_requestTimes{};
};

} // namespace yelk::server

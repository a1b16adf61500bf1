#pragma once

#include "server/operator/ReleaseOrder.h"
#include "server/operator/SessionsReport.h"
#include "server/service/AccessRules.h"
#include "server/service/SeatTable.h"
#include "server/service/SessionState.h"
#include "server/usage/UsageReport.h"
#include "store/LockStore.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::server {

// The operator's requests without a socket, as typed calls over the lock store, the seat table, the
// access rules and the server's sessions; the admin channel (adminReply) and the status page call
// them alike. Each throws OperatorFailure for a request it does not carry out, and the store's
// exceptions when the store fails. Every call runs on the server's one thread.
class OperatorHandler
{
public:
    using Clock = AccessRules::Clock;

    // When a request is handled, on the steady clock of activity and blocks and on the system clock
    // that replies show times of.
    struct Now
    {
        Clock::time_point steady;
        std::chrono::system_clock::time_point wall;
    };

    // One open session, as long as the call it was listed for runs.
    struct Session
    {
        const SessionState* state = nullptr;
        asio::ip::address peerAddress;
        Clock::time_point lastActivity; // the client's last request, or its connecting
    };

    // The server's open sessions, listed in any order, and how the operator ends one: its seat is
    // free at once and its client is told why.
    struct Sessions
    {
        std::function<std::vector<Session>()> list;
        std::function<void(std::uint64_t session, const std::string& reason, const std::string& farewell)>
            dismiss;
    };

    // The server as the sessions report shows it.
    struct ServerFacts
    {
        std::string listen; // "address:port"
        std::filesystem::path store;
        std::chrono::system_clock::time_point startedAt;
        std::chrono::milliseconds idleTimeout;
    };

    // A one-time link that logs a browser in to the server's status page; none when the server
    // serves no status page.
    using WebLinks = std::function<std::string(Clock::time_point now)>;

    // The report over the server's usage history; throws OperatorFailure when it keeps none.
    using UsageReports = std::function<usage::UsageSummary(const usage::UsageQuery&)>;

    // What the operator asks of the usage history: since as parseSince reads it, until now.
    struct UsageRequest
    {
        std::string since = "24h";
        std::optional<std::int64_t> lock;
        std::optional<std::chrono::minutes> bucket; // each lock's seats in use over the time, for a chart
    };

    OperatorHandler(ServerFacts facts, const store::LockStore& store, const SeatTable& seats,
                    AccessRules& access, Sessions sessions, WebLinks webLinks = {},
                    UsageReports usageReports = {});

    SessionsReport sessions(const Now& now);
    // Ends the sessions the order names; the channel names the operator's way in ("admin", "web")
    // in the log. Throws NotFound for a session the server does not have.
    ReleaseResult release(const ReleaseOrder& order, const Now& now, std::string_view channel);
    // A one-time login link to the status page. Throws Unavailable when the server serves none.
    std::string webLink(const Now& now);
    // How the seats were used: per lock, with the seat counts of the served locks as they are now
    // (every served lock listed, used or not). Throws Malformed for a since it cannot read,
    // Unavailable when the server keeps no history.
    usage::UsageSummary seatUsage(const UsageRequest& request, const Now& now);

private:
    // The open sessions in session order.
    std::vector<Session> sessionsInOrder() const;

    ServerFacts m_facts;
    const store::LockStore& m_store;
    const SeatTable& m_seats;
    AccessRules& m_access;
    Sessions m_sessions;
    WebLinks m_webLinks;
    UsageReports m_usageReports;
};

} // namespace yelk::server

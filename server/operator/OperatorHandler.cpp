/*
 * Builds the operator's reports from the lock store, the seat table, the access rules and the open
 * sessions, and ends sessions on the operator's order. Reports and releases both start from a new
 * session list sorted by number, and both convert steady-clock times with the one Now they are
 * given, so that the times in a reply agree with each other. A release checks its order in full
 * before it blocks or dismisses, so a refused order changes nothing. Refusals leave as
 * OperatorFailure, whose code says which kind it was.
 */
#include "server/operator/OperatorHandler.h"

#include "server/operator/OperatorError.h"
#include "server/service/ServerSettings.h"
#include "server/service/TimeText.h"
#include "store/KeySalts.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

namespace yelk::server {

namespace {

// A time of the steady clock as the system clock showed it.
std::chrono::system_clock::time_point wallTime(const OperatorHandler::Now& now,
                                               OperatorHandler::Clock::time_point time)
{
    // Takes the distance from now on the steady clock and applies it to the wall clock. A time
    // still to come gives a negative distance and so a later wall time: with steady now at 100 s
    // and a block ending at 400 s, the result is wall + 300 s.
    return now.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now.steady - time);
}

} // namespace

OperatorHandler::OperatorHandler(ServerFacts facts, const store::LockStore& store,
                                 const SeatTable& seats, AccessRules& access, Sessions sessions,
                                 WebLinks webLinks, UsageReports usageReports)
    : m_facts(std::move(facts)), m_store(store), m_seats(seats), m_access(access),
      m_sessions(std::move(sessions)), m_webLinks(std::move(webLinks)), m_usageReports(std::move(usageReports))
{
}

SessionsReport OperatorHandler::sessions(const Now& now)
{
    SessionsReport report;
    report.server = {m_facts.listen, m_facts.store, m_facts.startedAt,
                     std::chrono::duration_cast<std::chrono::seconds>(m_facts.idleTimeout)};
    // Locks that are not attached are left out, so the report can have fewer locks than the store.
    for (const locks::Lock& lock : m_store.locks()) {
        if (lock.attached)
            report.locks.push_back({lock.slot, lock.model, lock.interface, lock.serialNumber, lock.ntUser,
                                    m_seats.inUse(lock.slot)});
    }
    for (const Session& served : sessionsInOrder()) {
        const SessionState& session = *served.state;
        SessionsReport::Session& shown = report.sessions.emplace_back();
        shown.id = session.id;
        shown.peer = session.peer;
        shown.client = session.client;
        shown.host = session.host;
        shown.process = session.process;
        shown.connectedAt = session.connectedAt;
        // Without a grant the optional stays empty, and encode then writes the session's lock,
        // role and login time as null.
        if (session.grant)
            shown.grant =
                SessionsReport::Grant{session.grant->slot, session.grant->role, session.grant->since};
        shown.lastActivityAt = wallTime(now, served.lastActivity);
        // The cast cuts off the fraction: 59.9 seconds without a request are reported as 59.
        shown.idle = std::chrono::duration_cast<std::chrono::seconds>(now.steady - served.lastActivity);
    }
    for (const auto& [address, until] : m_access.blocks(now.steady))
        report.blocked.push_back({address.to_string(), wallTime(now, until)});
    // The whole store is handed over here, without the attached test that the lock list above
    // applies.
    for (const store::EarlierSaltLock& entry : store::earlierSaltLocks(m_store))
        report.keyWarnings.push_back({entry.lock.slot, entry.lock.serialNumber, entry.roles});
    return report;
}

ReleaseResult OperatorHandler::release(const ReleaseOrder& order, const Now& now, std::string_view channel)
{
    const bool bySession = order.target == ReleaseOrder::Target::Session;
    // ReleaseOrder::parse has range checks of its own, but an order can also be filled in without
    // it. A number below 1 is refused as malformed here rather than reported as a session that was
    // not found.
    if (order.number < 1)
        throw OperatorFailure(OperatorError::Malformed,
                              bySession ? "Session numbers count from 1" : "Lock numbers count from 1");
    // Both ends are allowed; zero means that the sessions end and no address is blocked.
    if (order.block < std::chrono::seconds::zero() || order.block > longestDuration)
        throw OperatorFailure(OperatorError::Malformed, "A block lasts from 0 to " +
                                                            std::to_string(longestDuration.count()) +
                                                            " seconds");

    std::vector<Session> chosen = sessionsInOrder();
    // The predicate names the sessions to drop. For a lock order the grant is tested before its
    // slot is read, since a session that is not logged in has none and can never match.
    std::erase_if(chosen, [&](const Session& served) {
        const SessionState& session = *served.state;
        return bySession ? static_cast<std::int64_t>(session.id) != order.number
                         : !session.grant || session.grant->slot != order.number;
    });
    // Only an unknown session is an error. A lock that nobody uses gives an empty result, which
    // releaseText words as nothing released.
    if (bySession && chosen.empty())
        throw OperatorFailure(OperatorError::NotFound,
                              "The server has no session " + std::to_string(order.number));

    const auto blockUntil = now.steady + order.block;
    std::string farewell = "The lock server's operator ended this session and freed its seat";
    if (order.block > std::chrono::seconds::zero())
        farewell += "; this address may not connect for " + durationText(order.block);
    ReleaseResult result;
    for (const Session& served : chosen) {
        const SessionState& session = *served.state;
        // Recorded ahead of the dismissal below, which gives up the seat, so the reply can still
        // name the lock that the session held.
        result.sessions.push_back(
            {session.id, session.peer, session.grant ? std::optional(session.grant->slot) : std::nullopt});
        // Several sessions can come from one address, and it is blocked, logged and reported once:
        // three sessions with the same peer text give three released entries and one block.
        const bool firstOfAddress =
            std::ranges::none_of(result.blocked, [&session](const ReleaseResult::Block& earlier) {
                return earlier.address == session.peer;
            });
        if (order.block > std::chrono::seconds::zero() && firstOfAddress) {
            // The block is in place before the client hears its farewell, so a client that
            // reconnects at once already meets it.
            m_access.block(served.peerAddress, blockUntil);
            result.blocked.push_back({session.peer, wallTime(now, blockUntil)});
            spdlog::warn("{}: {} blocked for {} by the operator", channel, session.peer,
                         durationText(order.block));
        }
        spdlog::info("{}: the operator releases session {} of {}", channel, session.id, session.peer);
        m_sessions.dismiss(session.id, "released by the operator", farewell);
    }
    return result;
}

std::string OperatorHandler::webLink(const Now& now)
{
    // An empty std::function tests as false; calling it would throw std::bad_function_call instead
    // of telling the operator why there is no link.
    if (!m_webLinks)
        throw OperatorFailure(OperatorError::Unavailable,
                              "This lock server serves no status page: start it with --web-port PORT");
    return m_webLinks(now.steady);
}

usage::UsageSummary OperatorHandler::seatUsage(const UsageRequest& request, const Now& now)
{
    if (request.lock && *request.lock < 1)
        throw OperatorFailure(OperatorError::Malformed, "Lock numbers count from 1");
    usage::UsageQuery query;
    try {
        // A text that parseSince rejects with std::invalid_argument becomes a malformed request
        // that keeps the parser's own explanation.
        query.since = usage::parseSince(request.since, now.wall);
    } catch (const std::invalid_argument& error) {
        throw OperatorFailure(OperatorError::Malformed, error.what());
    }
    query.until = now.wall;
    query.lock = request.lock;
    query.bucket = request.bucket;
    // Equal times are refused too, as they would leave no span to report on.
    if (query.since >= query.until)
        throw OperatorFailure(OperatorError::Malformed, "\"" + request.since + "\" is not in the past");
    // Tested after the request's own fields, so that a malformed request is called malformed even
    // by a server without a history.
    if (!m_usageReports)
        throw OperatorFailure(OperatorError::Unavailable, "This lock server keeps no usage history");
    // Serves two ends below: telling whether the requested lock exists, and filling in the present
    // seat counts.
    std::map<std::int64_t, std::int32_t> seatsNow; // of every lock in the store, served or not
    for (const locks::Lock& lock : m_store.locks()) {
        seatsNow[lock.slot] = lock.ntUser;
        if (lock.attached)
            query.listed.push_back(lock.slot);
    }
    usage::UsageSummary summary = m_usageReports(query);
    // A lock that is no longer in the store can still be reported if the history shows use of it
    // in the span. One session, one refusal or a peak above zero is enough; an entry with all
    // three at zero counts as not found.
    if (request.lock && !seatsNow.contains(*request.lock)) {
        const auto used = std::ranges::find_if(summary.locks, [&](const usage::UsageSummary::Lock& entry) {
            return entry.slot == *request.lock && (entry.sessions > 0 || entry.refusals > 0 || entry.peak > 0);
        });
        if (used == summary.locks.end())
            throw OperatorFailure(OperatorError::NotFound,
                                  "There is no lock " + std::to_string(*request.lock) +
                                      " in the lock store, and the usage history holds no use of it in that time");
    }
    // The store's present seat count replaces the one in the summary; an entry whose lock is not
    // in the store keeps what the report gave it.
    for (usage::UsageSummary::Lock& entry : summary.locks) {
        if (const auto found = seatsNow.find(entry.slot); found != seatsNow.end())
            entry.seats = found->second;
    }
    return summary;
}

std::vector<OperatorHandler::Session> OperatorHandler::sessionsInOrder() const
{
    std::vector<Session> sessions = m_sessions.list();
    // The list arrives in no set order, so it is sorted by number here. Each entry's state must be
    // set, as the sort reads the number through it.
    std::ranges::sort(sessions, {}, [](const Session& served) { return served.state->id; });
    return sessions;
}

} // namespace yelk::server

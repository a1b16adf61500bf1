#include "server/operator/OperatorHandler.h"

#include "server/operator/OperatorError.h"
#include "server/service/ServerSettings.h"
#include "server/service/TimeText.h"
#include "store/KeySalts.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace yelk::server {

namespace {

// A time of the steady clock as the system clock showed it.
std::chrono::system_clock::time_point wallTime(const OperatorHandler::Now& now,
                                               OperatorHandler::Clock::time_point time)
{
    return now.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(now.steady - time);
}

protocol::Message sessionEntry(const OperatorHandler::Session& served, const OperatorHandler::Now& now)
{
    const SessionState& session = *served.state;
    const auto idle = now.steady - served.lastActivity;
    protocol::Message entry{{"session", session.id},
                            {"peer", session.peer},
                            {"client", session.client},
                            {"host", session.host},
                            {"process", session.process},
                            {"connectedAt", timestampText(session.connectedAt)},
                            {"lock", nullptr},
                            {"role", nullptr},
                            {"loggedInAt", nullptr},
                            {"lastActivityAt", timestampText(wallTime(now, served.lastActivity))},
                            {"idleSeconds", std::chrono::duration_cast<std::chrono::seconds>(idle).count()}};
    if (session.grant) {
        entry["lock"] = session.grant->slot;
        entry["role"] = locks::roleName(session.grant->role);
        entry["loggedInAt"] = timestampText(session.grant->since);
    }
    return entry;
}

} // namespace

OperatorHandler::OperatorHandler(ServerFacts facts, const store::LockStore& store,
                                 const SeatTable& seats, AccessRules& access, Sessions sessions,
                                 WebLinks webLinks)
    : m_facts(std::move(facts)), m_store(store), m_seats(seats), m_access(access),
      m_sessions(std::move(sessions)), m_webLinks(std::move(webLinks))
{
}

protocol::Message OperatorHandler::handle(std::string_view request, const Now& now, std::string_view channel)
{
    try {
        const protocol::Message message = protocol::decodeMessage(request);
        const std::string_view type = protocol::messageTypeOf(message);
        if (type == "sessions")
            return sessionsReport(now);
        if (type == "release")
            return release(message, now, channel);
        if (type == "webLink")
            return webLink(now);
        return operatorErrorReply(OperatorError::UnknownMessage,
                                  "The admin channel knows \"sessions\", \"release\" and \"webLink\"");
    } catch (const protocol::ProtocolError& failure) {
        return operatorErrorReply(OperatorError::Malformed, failure.what());
    } catch (const std::exception& failure) {
        spdlog::error("admin channel: request failed: {}", failure.what());
        return operatorErrorReply(OperatorError::ServerFailed, failure.what());
    }
}

protocol::Message OperatorHandler::sessionsReport(const Now& now)
{
    protocol::Message servedLocks = protocol::Message::array();
    for (const locks::Lock& lock : m_store.locks()) {
        if (!lock.attached)
            continue;
        servedLocks.push_back({{"lock", lock.slot},
                               {"model", locks::modelName(lock.model)},
                               {"interface", locks::interfaceName(lock.interface)},
                               {"serialNumber", lock.serialNumber},
                               {"seats", lock.ntUser},
                               {"inUse", m_seats.inUse(lock.slot)}});
    }
    protocol::Message sessions = protocol::Message::array();
    for (const Session& served : sessionsInOrder())
        sessions.push_back(sessionEntry(served, now));
    protocol::Message blocked = protocol::Message::array();
    for (const auto& [address, until] : m_access.blocks(now.steady))
        blocked.push_back({{"address", address.to_string()}, {"until", timestampText(wallTime(now, until))}});
    // Locks whose guesses the server can neither slow nor log (only when there are any).
    protocol::Message keyWarnings = protocol::Message::array();
    for (const store::EarlierSaltLock& entry : store::earlierSaltLocks(m_store)) {
        protocol::Message roles = protocol::Message::array();
        for (locks::KeyRole role : entry.roles)
            roles.push_back(locks::roleName(role));
        keyWarnings.push_back({{"lock", entry.lock.slot},
                               {"serialNumber", entry.lock.serialNumber},
                               {"earlierSaltKeys", roles}});
    }
    protocol::Message report{
        {"type", "sessions"},
        {"server",
         {{"listen", m_facts.listen},
          {"store", m_facts.store.string()},
          {"startedAt", timestampText(m_facts.startedAt)},
          {"idleTimeoutSeconds",
           std::chrono::duration_cast<std::chrono::seconds>(m_facts.idleTimeout).count()}}},
        {"locks", std::move(servedLocks)},
        {"sessions", std::move(sessions)},
        {"blocked", std::move(blocked)}};
    if (!keyWarnings.empty())
        report["keyWarnings"] = std::move(keyWarnings);
    return report;
}

protocol::Message OperatorHandler::release(const protocol::Message& request, const Now& now,
                                           std::string_view channel)
{
    // Session numbers count from 1.
    const auto sessionId = protocol::optionalIntegerField(request, "session", {1});
    const auto slot = protocol::optionalIntegerField(request, "lock", protocol::slotRange);
    const auto blockSeconds =
        protocol::optionalIntegerField(request, "blockSeconds", {0, longestDuration.count()}).value_or(0);
    if (sessionId.has_value() == slot.has_value())
        return operatorErrorReply(OperatorError::Malformed, "Name either a session or a lock to release");

    std::vector<Session> chosen = sessionsInOrder();
    std::erase_if(chosen, [&](const Session& served) {
        const SessionState& session = *served.state;
        return sessionId ? static_cast<std::int64_t>(session.id) != *sessionId
                         : !session.grant || session.grant->slot != *slot;
    });
    if (sessionId && chosen.empty())
        return operatorErrorReply(OperatorError::NotFound,
                                  "The server has no session " + std::to_string(*sessionId));

    const std::chrono::seconds block(blockSeconds);
    const auto blockUntil = now.steady + block;
    std::string farewell = "The lock server's operator ended this session and freed its seat";
    if (block > std::chrono::seconds::zero())
        farewell += "; this address may not connect for " + durationText(block);
    protocol::Message released = protocol::Message::array();
    protocol::Message blocked = protocol::Message::array();
    for (const Session& served : chosen) {
        const SessionState& session = *served.state;
        protocol::Message entry{{"session", session.id}, {"peer", session.peer}, {"lock", nullptr}};
        if (session.grant)
            entry["lock"] = session.grant->slot;
        released.push_back(std::move(entry));
        const bool firstOfAddress =
            std::ranges::none_of(blocked, [&session](const protocol::Message& earlier) {
                return earlier["address"] == session.peer;
            });
        if (block > std::chrono::seconds::zero() && firstOfAddress) {
            m_access.block(served.peerAddress, blockUntil);
            blocked.push_back(
                {{"address", session.peer}, {"until", timestampText(wallTime(now, blockUntil))}});
            spdlog::warn("{}: {} blocked for {} by the operator", channel, session.peer, durationText(block));
        }
        spdlog::info("{}: the operator releases session {} of {}", channel, session.id, session.peer);
        m_sessions.dismiss(session.id, "released by the operator", farewell);
    }
    return {{"type", "released"}, {"sessions", std::move(released)}, {"blocked", std::move(blocked)}};
}

protocol::Message OperatorHandler::webLink(const Now& now)
{
    if (!m_webLinks)
        return operatorErrorReply(OperatorError::Unavailable,
                                  "This lock server serves no status page: start it with --web-port PORT");
    return {{"type", "webLink"}, {"url", m_webLinks(now.steady)}};
}

std::vector<OperatorHandler::Session> OperatorHandler::sessionsInOrder() const
{
    std::vector<Session> sessions = m_sessions.list();
    std::ranges::sort(sessions, {}, [](const Session& served) { return served.state->id; });
    return sessions;
}

} // namespace yelk::server

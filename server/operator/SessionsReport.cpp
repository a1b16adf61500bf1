/*
 * Writes the collected state of the server as one JSON message, which the functions of the
 * sessions view read back by field name. Times become text through timestampText and durations
 * become whole seconds. A field renamed here has to be renamed in those readers too.
 */
#include "server/operator/SessionsReport.h"

#include "server/service/TimeText.h"

namespace yelk::server {

protocol::Message SessionsReport::encode() const
{
    // Created as an array so that a server without served locks sends an empty list; a default
    // Message would be null.
    protocol::Message servedLocks = protocol::Message::array();
    for (const ServedLock& lock : locks)
        servedLocks.push_back({{"lock", lock.slot},
                               {"model", locks::modelName(lock.model)},
                               {"interface", locks::interfaceName(lock.interface)},
                               {"serialNumber", lock.serialNumber},
                               {"seats", lock.seats},
                               {"inUse", lock.inUse}});
    protocol::Message sessionEntries = protocol::Message::array();
    for (const Session& session : sessions) {
        // The three login fields start as null and stay so for a session without a grant. The keys
        // must be there all the same, because sessionTable reads them with at(), which throws for
        // an absent key.
        protocol::Message entry{{"session", session.id},
                                {"peer", session.peer},
                                {"client", session.client},
                                {"host", session.host},
                                {"process", session.process},
                                {"connectedAt", timestampText(session.connectedAt)},
                                {"lock", nullptr},
                                {"role", nullptr},
                                {"loggedInAt", nullptr},
                                {"lastActivityAt", timestampText(session.lastActivityAt)},
                                {"idleSeconds", session.idle.count()}};
        // A grant fills all three fields together, so a reader can test the lock alone to know
        // whether the session is logged in.
        if (session.grant) {
            entry["lock"] = session.grant->slot;
            entry["role"] = locks::roleName(session.grant->role);
            entry["loggedInAt"] = timestampText(session.grant->loggedInAt);
        }
        sessionEntries.push_back(std::move(entry));
    }
    protocol::Message blocks = protocol::Message::array();
    for (const Block& block : blocked)
        blocks.push_back({{"address", block.address}, {"until", timestampText(block.until)}});
    protocol::Message report{{"type", "sessions"},
                             {"server",
                              {{"listen", server.listen},
                               {"store", server.store.string()},
                               {"startedAt", timestampText(server.startedAt)},
                               {"idleTimeoutSeconds", server.idleTimeout.count()}}},
                             {"locks", std::move(servedLocks)},
                             {"sessions", std::move(sessionEntries)},
                             {"blocked", std::move(blocks)}};
    // Only when there are any.
    if (!keyWarnings.empty()) {
        // keyNotes looks this key up with find and takes its absence as no warnings, unlike the
        // other lists, which are sent even when empty.
        protocol::Message warnings = protocol::Message::array();
        for (const KeyWarning& warning : keyWarnings) {
            // The report, the list, the warning and these roles make four levels of nesting, the
            // most that encodeUsage says the channel's messages may have.
            protocol::Message roles = protocol::Message::array();
            for (locks::KeyRole role : warning.earlierSaltRoles)
                roles.push_back(locks::roleName(role));
            warnings.push_back({{"lock", warning.slot},
                                {"serialNumber", warning.serialNumber},
                                {"earlierSaltKeys", std::move(roles)}});
        }
        report["keyWarnings"] = std::move(warnings);
    }
    return report;
}

} // namespace yelk::server

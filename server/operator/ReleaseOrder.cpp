/*
 * Reads a release request into an order that names exactly one target, and writes the result of a
 * release as the channel's reply.
 */
#include "server/operator/ReleaseOrder.h"

#include "server/operator/OperatorError.h"
#include "server/service/ServerSettings.h"
#include "server/service/TimeText.h"

namespace yelk::server {

ReleaseOrder ReleaseOrder::parse(const protocol::Message& request)
{
    // Session numbers count from 1.
    const auto session = protocol::optionalIntegerField(request, "session", {1});
    const auto slot = protocol::optionalIntegerField(request, "lock", protocol::slotRange);
    // An absent field counts as 0, which release takes as no block.
    const auto blockSeconds =
        protocol::optionalIntegerField(request, "blockSeconds", {0, longestDuration.count()}).value_or(0);
    // The two flags are equal when both fields are given or neither is. Past this point exactly
    // one has a value, which is what allows the plain dereference of slot below.
    if (session.has_value() == slot.has_value())
        throw OperatorFailure(OperatorError::Malformed, "Name either a session or a lock to release");
    return {session ? Target::Session : Target::Lock, session ? *session : *slot,
            std::chrono::seconds(blockSeconds)};
}

protocol::Message ReleaseResult::encode() const
{
    protocol::Message released = protocol::Message::array();
    // A session that held no seat gets a null lock, since a default Message is null; releaseText
    // tests for that null to choose its sentence.
    for (const Released& entry : sessions)
        released.push_back({{"session", entry.session},
                            {"peer", entry.peer},
                            {"lock", entry.lock ? protocol::Message(*entry.lock) : protocol::Message()}});
    protocol::Message blocks = protocol::Message::array();
    for (const Block& block : blocked)
        blocks.push_back({{"address", block.address}, {"until", timestampText(block.until)}});
    return {{"type", "released"}, {"sessions", std::move(released)}, {"blocked", std::move(blocks)}};
}

} // namespace yelk::server

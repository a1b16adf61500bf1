/*
 * Keeps one encoded read reply per slot and encodes again only when the lock or its seats in use
 * differ from the remembered state.
 */
#include "server/service/ReadReplies.h"

namespace yelk::server {

std::string_view ReadReplies::frame(const protocol::LockState& state)
{
    Encoded& encoded = m_bySlot[state.lock.slot];
    if (encoded.frame.empty() || encoded.state.lock != state.lock ||
        encoded.state.onLineUsers != state.onLineUsers) {
        encoded.state = state;
        encoded.frame = protocol::encodeMessage(protocol::lockReply(state));
    }
    return encoded.frame;
}

} // namespace yelk::server

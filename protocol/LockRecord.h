#pragma once

#include "locks/Lock.h"
#include "protocol/Message.h"

#include <cstdint>
#include <string_view>

// A lock as the server's read reply carries it: written by the server, read by the client, here
// only.
namespace yelk::protocol {

// A lock's identity and cells, with how many network sessions hold it at that moment.
struct LockState
{
    static constexpr std::string_view type = "lock";
    locks::Lock lock;
    std::int32_t onLineUsers = 0;

    // As lockFromReply and lockReply.
    static LockState parse(const Message& reply);
    Message toMessage() const;
    bool operator==(const LockState&) const = default;
};

Message lockReply(const LockState& state);
// Throws ProtocolError when a field is missing, of another kind or out of range.
LockState lockFromReply(const Message& reply);

// The reply to a request on a lock that was detached or removed since it was opened.
Message lockGoneReply();

} // namespace yelk::protocol

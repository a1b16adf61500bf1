#pragma once

#include "protocol/LockRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yelk::server {

// The frames answering reads, encoded once per lock and state: the sessions of a lock read the same
// reply until its cells or its seats in use change, so only a change costs building and encoding one.
class ReadReplies
{
public:
    // The frame answering a read of state.lock; it stays valid until the next call for the same lock.
    std::string_view frame(const protocol::LockState& state);

private:
    struct Encoded
    {
        protocol::LockState state;
        std::string frame;
    };
    std::unordered_map<std::int64_t, Encoded> m_bySlot;
};

} // namespace yelk::server

#pragma once

#include "protocol/Message.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yelk::server {

// The operator's order to end sessions: one session by its number, or every session holding a
// lock, and for how long their addresses may not connect again (zero: not blocked).
struct ReleaseOrder
{
    enum class Target
    {
        Session,
        Lock,
    };
    Target target = Target::Session;
    std::int64_t number = 0; // counts from 1, of a session or of a lock
    std::chrono::seconds block{};

    // The admin channel's "release" request. Throws protocol::ProtocolError for a field out of
    // range or of another kind, OperatorFailure (Malformed) when it names neither or both.
    static ReleaseOrder parse(const protocol::Message& request);
};

// What a release ended and blocked.
struct ReleaseResult
{
    struct Released
    {
        std::uint64_t session = 0;
        std::string peer;
        std::optional<std::int64_t> lock; // none: the session held no seat
    };
    struct Block
    {
        std::string address;
        std::chrono::system_clock::time_point until;
    };
    std::vector<Released> sessions;
    std::vector<Block> blocked;

    // The admin channel's "released" reply.
    protocol::Message encode() const;
};

} // namespace yelk::server

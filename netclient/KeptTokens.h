#pragma once

#include "locks/Lock.h"
#include "protocol/ScramExchange.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace yelk::netclient {

// The login tokens lock servers gave this process (see "Login tokens" in docs/protocol.md): kept
// in memory only, never on disk, and shared by every client of the process, by the server's
// certificate fingerprint, so a component that connects again still has its token. A token is a
// secret: it is never logged.
class KeptTokens
{
public:
    // Keeps token for logins to serverFingerprint on the lock in slot with role.
    static void keep(const std::string& serverFingerprint, std::int64_t slot, locks::KeyRole role,
                     std::string token);
    // The token kept for the first of candidates that has one.
    static std::optional<std::string> find(const std::string& serverFingerprint,
                                           std::span<const protocol::LoginCandidate> candidates);
    // Forgets token, if it is still the one kept for its lock and role: it has been presented.
    static void drop(const std::string& serverFingerprint, const std::string& token);
    // Forgets every token of the process.
    static void forgetAll();
};

} // namespace yelk::netclient

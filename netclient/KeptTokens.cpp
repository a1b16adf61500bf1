/*
 * Holds one process-wide map from fingerprint, slot and role to a token, behind a single mutex
 * that each operation takes for its whole run. Tokens are zeroed in place before they are
 * overwritten or erased, and lookups hand out copies, so no reference outlives the lock.
 */
#include "netclient/KeptTokens.h"

#include <sodium.h>

#include <map>
#include <mutex>
#include <tuple>

namespace yelk::netclient {

namespace {

using Key = std::tuple<std::string, std::int64_t, locks::KeyRole>;

struct Kept
{
    std::mutex mutex;
    std::map<Key, std::string> tokens;
};

Kept& kept()
{
    // Built on first use, which the language makes safe even when several threads arrive together.
    static Kept instance;
    return instance;
}

void wipe(std::string& token)
{
    sodium_memzero(token.data(), token.size());
}

} // namespace

void KeptTokens::keep(const std::string& serverFingerprint, std::int64_t slot, locks::KeyRole role,
                      std::string token)
{
    auto& [mutex, tokens] = kept();
    const std::scoped_lock lock(mutex);
    // A new key yields an empty string here, so wiping it does nothing; an existing token is
    // zeroed before its replacement arrives.
    std::string& place = tokens[{serverFingerprint, slot, role}];
    wipe(place);
    place = std::move(token);
}

std::optional<std::string> KeptTokens::find(const std::string& serverFingerprint,
                                            std::span<const protocol::LoginCandidate> candidates)
{
    auto& [mutex, tokens] = kept();
    const std::scoped_lock lock(mutex);
    // The order of candidates decides, not the map's.
    for (const protocol::LoginCandidate& candidate : candidates) {
        if (const auto found = tokens.find({serverFingerprint, candidate.slot, candidate.role});
            found != tokens.end())
            return found->second;
    }
    return std::nullopt;
}

void KeptTokens::drop(const std::string& serverFingerprint, const std::string& token)
{
    auto& [mutex, tokens] = kept();
    const std::scoped_lock lock(mutex);
    for (auto entry = tokens.begin(); entry != tokens.end(); ++entry) {
        if (std::get<0>(entry->first) == serverFingerprint && entry->second == token) {
            wipe(entry->second);
            tokens.erase(entry);
            // Erasing invalidates the iterator, so the loop must not go on.
            return;
        }
    }
}

void KeptTokens::forgetAll()
{
    auto& [mutex, tokens] = kept();
    const std::scoped_lock lock(mutex);
    for (auto& [key, token] : tokens)
        wipe(token);
    tokens.clear();
}

} // namespace yelk::netclient

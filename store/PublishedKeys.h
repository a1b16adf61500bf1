#pragma once

#include "store/LockStore.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

// The keys printed with this program (the console's built-in keys, which open the default locks):
// anyone may know them, so a lock that still accepts one is open to whoever can reach it.
namespace yelk::store {

bool isPublishedKey(std::string_view key);

// A lock whose keys include published ones, and the roles they open.
struct PublishedKeyLock
{
    Lock lock;
    std::vector<KeyRole> roles;
};

// Checks verifiers against the published keys without any key at rest: each published key is
// derived with the verifier's salt and iteration count. The derivations are kept per salt, so a
// store whose verifiers share a salt costs a few of them however many locks it holds.
class PublishedKeyCheck
{
public:
    bool opens(const auth::Verifier& verifier);
    // The roles of the lock that a published key opens, in the model's order.
    std::vector<KeyRole> rolesOf(const LockStore& store, const Lock& lock);
    // Every lock of the store that a published key opens, slot order.
    std::vector<PublishedKeyLock> locksOf(const LockStore& store);

private:
    using Derivation = std::pair<std::vector<std::uint8_t>, std::uint32_t>; // salt, iterations
    std::map<Derivation, std::vector<auth::Digest>> m_storedKeys;
};

} // namespace yelk::store

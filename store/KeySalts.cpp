#include "store/KeySalts.h"

namespace yelk::store {

namespace {
std::vector<KeyRole> rolesOfOtherSalts(const LockStore& store, const Lock& lock,
                                       const std::optional<std::vector<std::uint8_t>>& salt)
{
    std::vector<KeyRole> roles;
    for (KeyRole role : locks::rolesOf(lock.model)) {
        if (const auto verifier = store.verifier(lock.slot, role); verifier && verifier->salt != salt)
            roles.push_back(role);
    }
    return roles;
}
} // namespace

std::vector<KeyRole> earlierSaltRoles(const LockStore& store, const Lock& lock)
{
    return rolesOfOtherSalts(store, lock, store.keySalt());
}

std::vector<EarlierSaltLock> earlierSaltLocks(const LockStore& store)
{
    const auto salt = store.keySalt();
    std::vector<EarlierSaltLock> found;
    for (const Lock& lock : store.locks()) {
        if (auto roles = rolesOfOtherSalts(store, lock, salt); !roles.empty())
            found.push_back({lock, std::move(roles)});
    }
    return found;
}

} // namespace yelk::store

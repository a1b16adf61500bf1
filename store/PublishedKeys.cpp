#include "store/PublishedKeys.h"

#include <algorithm>

namespace yelk::store {

namespace {
constexpr std::string_view publishedKeys[] = {defaults::classicReadKey, defaults::classicReadWriteKey,
                                              defaults::ombrixUserKey, defaults::ombrixSafeKey1,
                                              defaults::ombrixSafeKey2};
} // namespace

bool isPublishedKey(std::string_view key)
{
    return std::ranges::find(publishedKeys, key) != std::end(publishedKeys);
}

bool PublishedKeyCheck::opens(const auth::Verifier& verifier)
{
    auto [entry, made] = m_storedKeys.try_emplace({verifier.salt, verifier.iterations});
    if (made) {
        for (std::string_view key : publishedKeys)
            entry->second.push_back(
                auth::storedKey(auth::clientKey(auth::saltedPassword(key, verifier.salt, verifier.iterations))));
    }
    return std::ranges::any_of(entry->second,
                               [&](const auth::Digest& stored) { return stored == verifier.storedKey; });
}

std::vector<KeyRole> PublishedKeyCheck::rolesOf(const LockStore& store, const Lock& lock)
{
    std::vector<KeyRole> roles;
    for (KeyRole role : locks::rolesOf(lock.model)) {
        if (const auto verifier = store.verifier(lock.slot, role); verifier && opens(*verifier))
            roles.push_back(role);
    }
    return roles;
}

std::vector<PublishedKeyLock> PublishedKeyCheck::locksOf(const LockStore& store)
{
    std::vector<PublishedKeyLock> found;
    for (const Lock& lock : store.locks()) {
        if (auto roles = rolesOf(store, lock); !roles.empty())
            found.push_back({lock, std::move(roles)});
    }
    return found;
}

} // namespace yelk::store

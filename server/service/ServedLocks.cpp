#include "server/service/ServedLocks.h"

#include "store/PublishedKeys.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace yelk::server {

ServedLocks::ServedLocks(const store::LockStore& store) : m_store(store) {}

void ServedLocks::refresh()
{
    // The version is read first: a change committed between the two readings shows as a change at the
    // next refresh, which then reads the locks once more.
    const std::int64_t version = m_store.dataVersion();
    if (version == m_version)
        return;
    std::vector<locks::Lock> locks = m_store.locks();
    if (m_watchPublishedKeys) {
        // A key may be set while the server runs (yelk-lockadmin set), so the check that refused to
        // start with one is made again whenever the store changed.
        std::vector<std::int64_t> published = findPublishedKeys(locks);
        for (const std::int64_t slot : published) {
            if (!std::ranges::binary_search(m_publishedKeyLocks, slot))
                spdlog::warn("lock {} opens with a published default key: network logins to it are refused "
                             "until it has keys of its own (yelk-lockadmin set {} --keys-file -)",
                             slot, slot);
        }
        for (const std::int64_t slot : m_publishedKeyLocks) {
            if (!std::ranges::binary_search(published, slot))
                spdlog::info("lock {} no longer opens with a published default key: network logins to it are "
                             "served again",
                             slot);
        }
        m_publishedKeyLocks = std::move(published);
    }
    m_locks = std::move(locks);
    m_version = version;
}

std::vector<std::int64_t> ServedLocks::findPublishedKeys(const std::vector<locks::Lock>& locks)
{
    std::map<VerifierId, bool> verifiers;
    std::optional<store::PublishedKeyCheck> check; // its derivations are kept per salt
    std::vector<std::int64_t> slots;
    for (const locks::Lock& lock : locks) {
        bool opens = false;
        for (const locks::KeyRole role : locks::rolesOf(lock.model)) {
            const auto verifier = m_store.verifier(lock.slot, role);
            if (!verifier)
                continue;
            VerifierId id{verifier->salt, verifier->iterations, verifier->storedKey};
            auto known = m_publishedVerifiers.find(id);
            bool published = false;
            if (known != m_publishedVerifiers.end()) {
                published = known->second;
            } else {
                if (!check)
                    check.emplace();
                published = check->opens(*verifier);
            }
            verifiers.emplace(std::move(id), published);
            opens = opens || published;
        }
        if (opens)
            slots.push_back(lock.slot);
    }
    // Only the store's verifiers are kept: keys replaced since are forgotten.
    m_publishedVerifiers = std::move(verifiers);
    return slots;
}

void ServedLocks::watchPublishedKeys()
{
    m_watchPublishedKeys = true;
    forget();
}

bool ServedLocks::opensWithPublishedKey(std::int64_t slot) const
{
    return std::ranges::binary_search(m_publishedKeyLocks, slot);
}

void ServedLocks::forget()
{
    m_version.reset();
}

const locks::Lock* ServedLocks::find(std::int64_t slot) const
{
    const auto found = std::ranges::lower_bound(m_locks, slot, {}, &locks::Lock::slot);
    return found != m_locks.end() && found->slot == slot ? &*found : nullptr;
}

const locks::Lock* ServedLocks::firstAttached(locks::Model model, std::int64_t after) const
{
    const auto found = std::ranges::find_if(std::ranges::upper_bound(m_locks, after, {}, &locks::Lock::slot),
                                            m_locks.end(), [model](const locks::Lock& lock) {
                                                return lock.attached && lock.model == model;
                                            });
    return found != m_locks.end() ? &*found : nullptr;
}

} // namespace yelk::server

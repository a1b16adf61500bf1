#include "server/ServedLocks.h"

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
    m_locks = m_store.locks();
    m_version = version;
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

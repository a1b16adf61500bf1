#include "AttachedOmbrixLock.h"

#include "lockcomp/OmbrixInterface.h"

#include <array>

namespace yelk::lockcomp {

using locks::KeyRole;

namespace {
bool accepts(const store::LockStore& locks, std::int64_t slot, KeyRole role, const SecretText& key)
{
    const std::array roles{role};
    return locks.matchKey(slot, key.text(), roles).has_value();
}
} // namespace

std::unique_ptr<AttachedOmbrixLock> AttachedOmbrixLock::findFirst(store::LockStore& locks,
                                                                  const OmbrixKeys& keys, std::int64_t after)
{
    for (auto lock = locks.firstAttached(locks::Model::Ombrix, std::nullopt, after); lock;
         lock = locks.firstAttached(locks::Model::Ombrix, std::nullopt, lock->slot)) {
        if (accepts(locks, lock->slot, KeyRole::User, keys.user) &&
            accepts(locks, lock->slot, KeyRole::Safe1, keys.safe1) &&
            accepts(locks, lock->slot, KeyRole::Safe2, keys.safe2))
            return std::make_unique<AttachedOmbrixLock>(locks, lock->slot);
    }
    return nullptr;
}

locks::Lock AttachedOmbrixLock::read()
{
    return present();
}

void AttachedOmbrixLock::write(locks::Cell cell, const locks::CellValue& value)
{
    try {
        present();
        m_locks.write(m_slot, cell, value);
    } catch (const store::LockError& error) {
        present(); // a lock detached or removed since the check is gone, not refusing the value
        throw LockFailure(ombrixStatus::InvalidData, error.what());
    } catch (const store::StoreError& error) {
        throw LockFailure(ombrixStatus::WriteFailed,
                          std::string("The lock could not be written: ") + error.what());
    }
}

locks::Lock AttachedOmbrixLock::present()
{
    auto lock = m_locks.lock(m_slot);
    if (!lock)
        throw LockFailure(ombrixStatus::LockGone, "The open lock has been removed: find a lock again");
    if (!lock->attached)
        throw LockFailure(ombrixStatus::LockGone,
                          "The open lock is no longer attached: attach it again or find another lock");
    return *lock;
}

} // namespace yelk::lockcomp

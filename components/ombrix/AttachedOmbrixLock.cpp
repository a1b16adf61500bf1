/*
 * Walks the attached second-model locks in the store and opens the first one that accepts three
 * keys, each in its own role. The opened lock gets this component's status codes and messages for
 * the failures it reports.
 */
#include "AttachedOmbrixLock.h"

#include "lockcomp/OmbrixInterface.h"

#include <array>

namespace yelk::lockcomp {

using locks::KeyRole;

namespace {
const AttachedLockFailures failures{
    .gone = ombrixStatus::LockGone,
    .removed = "The open lock has been removed: find a lock again",
    .detached = "The open lock is no longer attached: attach it again or find another lock",
    .invalidData = ombrixStatus::InvalidData,
    .writeFailed = ombrixStatus::WriteFailed,
};

// Asks for a single role, so a key that fits the lock only in another role is not accepted.
bool accepts(const store::LockStore& locks, std::int64_t slot, KeyRole role, const SecretText& key)
{
    const std::array roles{role};
    return locks.matchKey(slot, key.text(), roles).has_value();
}
} // namespace

AttachedOmbrixLock::AttachedOmbrixLock(store::LockStore& locks, std::int64_t slot)
    : AttachedLock(locks, slot, failures)
{
}

std::unique_ptr<AttachedOmbrixLock> AttachedOmbrixLock::findFirst(store::LockStore& locks,
                                                                  const OmbrixKeys& keys, std::int64_t after)
{
    // Each step goes on from the slot just tried: with after 2 and locks in slots 2, 4 and 5, it
    // tries 4, then 5.
    for (auto lock = locks.firstAttached(locks::Model::Ombrix, std::nullopt, after); lock;
         lock = locks.firstAttached(locks::Model::Ombrix, std::nullopt, lock->slot)) {
        if (accepts(locks, lock->slot, KeyRole::User, keys.user) &&
            accepts(locks, lock->slot, KeyRole::Safe1, keys.safe1) &&
            accepts(locks, lock->slot, KeyRole::Safe2, keys.safe2))
            return std::make_unique<AttachedOmbrixLock>(locks, lock->slot);
    }
    return nullptr;
}

} // namespace yelk::lockcomp

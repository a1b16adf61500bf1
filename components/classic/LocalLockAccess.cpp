#include "LocalLockAccess.h"

#include "lockcomp/YelkInterface.h"

#include <array>

namespace yelk::lockcomp {

using locks::KeyRole;

namespace {
const AttachedLockFailures failures{
    .gone = yelkStatus::LockChange,
    .removed = "The opened lock has been removed: open a lock again",
    .detached = "The opened lock is no longer attached: attach it or open another lock",
    .invalidData = yelkStatus::InvalidData,
    .writeFailed = yelkStatus::WritingError,
};
} // namespace

LocalLockAccess::LocalLockAccess(store::LockStore& locks, std::int64_t slot)
    : AttachedLock(locks, slot, failures)
{
}

std::unique_ptr<LocalLockAccess> LocalLockAccess::firstAttached(store::LockStore& locks,
                                                                std::optional<locks::Interface> interface,
                                                                std::int64_t after)
{
    const auto lock = locks.firstAttached(locks::Model::Classic, interface, after);
    return lock ? std::make_unique<LocalLockAccess>(locks, lock->slot) : nullptr;
}

std::optional<KeyRole> LocalLockAccess::matchKey(std::string_view key) const
{
    static constexpr std::array roles{KeyRole::ReadWrite, KeyRole::Read};
    return lockStore().matchKey(slot(), key, roles);
}

KeyRole LocalLockAccess::logIn(std::string_view key)
{
    if (const auto lock = lockStore().lock(slot()); !lock || !lock->attached) {
        if (firstAttached(lockStore(), std::nullopt))
            throw LockFailure(yelkStatus::LockChange,
                              "The opened lock is gone and another classic lock is attached in its place");
        throw LockFailure(yelkStatus::AbsenceLock, "The opened lock is gone and no classic lock is attached");
    }
    if (const auto role = matchKey(key))
        return *role;
    throw LockFailure(yelkStatus::UserKeyError,
                      "The key opens neither the read nor the read/write role of the lock");
}

} // namespace yelk::lockcomp

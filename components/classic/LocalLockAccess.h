#pragma once

#include "LockAccess.h"

#include "common/AttachedLock.h"

#include <memory>

namespace yelk::lockcomp {

// A classic lock attached to this computer: a lock of the lock store, read and written there. Once
// it is detached or removed, every call fails with LockChange.
class LocalLockAccess final : public LockAccess, public AttachedLock
{
public:
    // The first attached classic lock (of interface, when given) whose slot is above after; none
    // when there is none. Throws store::StoreError when the store cannot be read.
    static std::unique_ptr<LocalLockAccess>
    firstAttached(store::LockStore& locks, std::optional<locks::Interface> interface, std::int64_t after = 0);

    LocalLockAccess(store::LockStore& locks, std::int64_t slot);

    // The role key opens, as logIn, without asking whether the lock is still attached.
    std::optional<locks::KeyRole> matchKey(std::string_view key) const;

    // A lock gone since it was opened fails with LockChange when another classic lock is attached
    // in its place, and with AbsenceLock when none is.
    locks::KeyRole logIn(std::string_view key) override;
};

} // namespace yelk::lockcomp

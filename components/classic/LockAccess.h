#pragma once

#include "common/OpenedLock.h"

#include <string_view>

namespace yelk::lockcomp {

// How the classic component reaches the lock it has opened: LocalLockAccess for a lock attached to
// this computer (a lock of the lock store), ServedLockAccess for one behind a lock server. Every
// failure is a LockFailure with a yelkStatus code: a value the lock cannot hold fails with
// InvalidData, a write the store does not take with WritingError.
class LockAccess : public virtual OpenedLock
{
public:
    // The classic key role (Read or ReadWrite) that key opens on the lock; the read/write role wins.
    // Fails with UserKeyError for a key that opens neither. Behind a lock server this takes one of
    // the lock's network seats.
    virtual locks::KeyRole logIn(std::string_view key) = 0;
};

} // namespace yelk::lockcomp

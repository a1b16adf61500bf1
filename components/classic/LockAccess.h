#pragma once

#include "common/LockFailure.h"

#include "locks/Lock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace yelk::lockcomp {

// How the classic component reaches the lock it has opened: LocalLockAccess for a lock attached to
// this computer (a lock of the lock store), ServedLockAccess for one behind a lock server. Every
// call reaches the lock itself, so changes made by others show at once. Every failure is a
// LockFailure with a yelkStatus code.
class LockAccess
{
public:
    virtual ~LockAccess() = default;

    // The classic key role (Read or ReadWrite) that key opens on the lock; the read/write role wins.
    // Fails with UserKeyError for a key that opens neither. Behind a lock server this takes one of
    // the lock's network seats.
    virtual locks::KeyRole logIn(std::string_view key) = 0;
    // The lock's identity and cells as they are now.
    virtual locks::Lock read() = 0;
    // The network sessions holding the lock now; none for a lock no server serves.
    virtual std::optional<std::int32_t> onLineUsers() = 0;
    // Durable when it returns; the value lands whole or not at all. A value the lock cannot hold
    // fails with InvalidData, a write the store does not take with WritingError.
    virtual void write(locks::Cell cell, const locks::CellValue& value) = 0;
};

} // namespace yelk::lockcomp

#pragma once

#include "common/LockFailure.h"

#include "locks/Lock.h"

#include <cstdint>
#include <optional>

namespace yelk::lockcomp {

// A lock a component has opened, wherever it is: attached to this computer, or served by a lock
// server. Every call reaches the lock itself, so changes made by others show at once. Every
// failure is a LockFailure with the component's own status code.
class OpenedLock
{
public:
    virtual ~OpenedLock() = default;

    // The lock's identity and cells as they are now.
    virtual locks::Lock read() = 0;
    // One cell of the lock as it is now: a component shows one property at a time.
    virtual locks::CellValue readCell(locks::ReadableCell cell) = 0;
    // The network sessions holding the lock now; none for a lock no server serves.
    virtual std::optional<std::int32_t> onLineUsers() = 0;
    // Durable when it returns; the value lands whole or not at all.
    virtual void write(locks::Cell cell, const locks::CellValue& value) = 0;
};

} // namespace yelk::lockcomp

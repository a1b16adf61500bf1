#pragma once

#include "store/LockStore.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace yelk::lockcomp {

// How the classic component reaches its locks. LocalLockAccess serves the locks attached to this
// computer (the lock store); locks behind a lock server will be reached through another implementation.
class LockAccess
{
public:
    virtual ~LockAccess() = default;

    // The first attached classic lock (of interface, when given) whose slot is above after.
    virtual std::optional<store::Lock> firstAttached(std::optional<store::Interface> interface,
                                                     std::int64_t after = 0) = 0;
    // The lock as it is now; none once it has been removed.
    virtual std::optional<store::Lock> lock(std::int64_t slot) = 0;
    // The classic key role (Read or ReadWrite) that key opens on the lock; the read/write role wins.
    virtual std::optional<store::KeyRole> matchKey(std::int64_t slot, std::string_view key) = 0;
    // Throws store::LockError for a value the lock cannot hold and store::StoreError when the write fails.
    virtual void write(std::int64_t slot, store::Cell cell, const store::CellValue& value) = 0;
};

} // namespace yelk::lockcomp

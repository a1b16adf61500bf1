#pragma once

#include "common/OpenedLock.h"

#include "store/LockStore.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace yelk::lockcomp {

// The lock store of this computer, opened at its first use: a component that only reaches lock
// servers never touches it.
class LocalLockStore
{
public:
    // Throws store::StoreError when the store cannot be opened.
    store::LockStore& get();

private:
    std::unique_ptr<store::LockStore> m_store;
};

// How a component words and numbers the failures of a lock attached to this computer.
struct AttachedLockFailures
{
    std::int16_t gone;        // the lock was removed or detached since it was opened
    const char* removed;      // the description when it was removed
    const char* detached;     // the description when it was detached
    std::int16_t invalidData; // the lock cannot hold the value
    std::int16_t writeFailed; // the store did not take the write; its reason follows
};

// A lock attached to this computer: a lock of the lock store, read and written there. Once it is
// detached or removed, every call fails with the component's "gone" status.
class AttachedLock : public virtual OpenedLock
{
public:
    AttachedLock(store::LockStore& locks, std::int64_t slot, const AttachedLockFailures& failures)
        : m_locks(locks), m_slot(slot), m_failures(failures)
    {
    }

    std::int64_t slot() const { return m_slot; }

    locks::Lock read() override;
    locks::CellValue readCell(locks::ReadableCell cell) override;
    std::optional<std::int32_t> onLineUsers() override { return std::nullopt; }
    void write(locks::Cell cell, const locks::CellValue& value) override;

protected:
    store::LockStore& lockStore() const { return m_locks; }

private:
    locks::Lock present();
    // Fails with the gone status for a lock not found (attached empty) or found detached.
    void requireAttached(std::optional<bool> attached) const;

    store::LockStore& m_locks;
    std::int64_t m_slot;
    AttachedLockFailures m_failures;
};

} // namespace yelk::lockcomp

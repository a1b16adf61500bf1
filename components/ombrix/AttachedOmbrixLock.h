#pragma once

#include "OmbrixLock.h"
#include "common/SecretText.h"
#include "store/LockStore.h"

#include <memory>

namespace yelk::lockcomp {

// The three keys FindFirst takes, kept for FindNext.
struct OmbrixKeys
{
    SecretText user;
    SecretText safe1;
    SecretText safe2;
};

// A second-model lock attached to this computer: a lock of the lock store, read and written there.
class AttachedOmbrixLock final : public OmbrixLock
{
public:
    // Opens the first attached second-model lock above slot after that accepts the user key as its
    // User key and the safe keys as its Safe1 and Safe2 keys; none when no lock does.
    // Throws store::StoreError when the store cannot be read.
    static std::unique_ptr<AttachedOmbrixLock> findFirst(store::LockStore& locks, const OmbrixKeys& keys,
                                                         std::int64_t after);

    AttachedOmbrixLock(store::LockStore& locks, std::int64_t slot) : m_locks(locks), m_slot(slot) {}

    std::int64_t slot() const { return m_slot; }

    locks::Lock read() override;
    std::optional<std::int32_t> onLineUsers() override { return std::nullopt; }
    void write(locks::Cell cell, const locks::CellValue& value) override;

private:
    locks::Lock present();

    store::LockStore& m_locks;
    std::int64_t m_slot;
};

} // namespace yelk::lockcomp

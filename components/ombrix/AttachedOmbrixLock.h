#pragma once

#include "common/AttachedLock.h"
#include "common/SecretText.h"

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
class AttachedOmbrixLock final : public AttachedLock
{
public:
    // Opens the first attached second-model lock above slot after that accepts the user key as its
    // User key and the safe keys as its Safe1 and Safe2 keys; none when no lock does.
    // Throws store::StoreError when the store cannot be read.
    static std::unique_ptr<AttachedOmbrixLock> findFirst(store::LockStore& locks, const OmbrixKeys& keys,
                                                         std::int64_t after);

    AttachedOmbrixLock(store::LockStore& locks, std::int64_t slot);
};

} // namespace yelk::lockcomp

#pragma once

#include "store/LockStore.h"

#include <cstdint>
#include <vector>

// Keys set before the store gave all its keys one salt keep salts of their own. A client proves its
// one key for every candidate of a login; when a right proof comes with proofs for verifiers of
// another salt, the server cannot work out what those proofs should have been, so a guess sent
// there cannot be told from a read-key holder's honest proof for the read/write role: it is neither
// slowed nor logged. Such locks are named, so their keys are replaced.
namespace yelk::store {

struct EarlierSaltLock
{
    Lock lock;
    std::vector<KeyRole> roles; // in the model's order
};

// The roles of the lock whose keys have a salt other than the store's.
std::vector<KeyRole> earlierSaltRoles(const LockStore& store, const Lock& lock);
// Every lock of the store with such keys, slot order.
std::vector<EarlierSaltLock> earlierSaltLocks(const LockStore& store);

} // namespace yelk::store

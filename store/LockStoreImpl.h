#pragma once

#include "store/Database.h"
#include "store/LockStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the sources of the store share: one connection and the rows of its two tables. Each job has a
// source of its own: LockStore.cpp the emulated hardware (reading locks and keys, writing cells),
// LockProvisioning.cpp adding and changing locks and keys, StoreBackup.cpp copies, StoreFormat.cpp the
// tables, a new store's default locks and the upgrade of earlier formats.
namespace yelk::store {

// A key's verifier as it goes into the lock_keys table.
struct PreparedKey
{
    KeyRole role;
    auth::Verifier verifier;
    std::optional<int> digits; // none for keys set before the store kept lengths
};

struct LockStore::Impl
{
    // Opens the store, creating or upgrading its tables as mode says (StoreFormat.cpp).
    Impl(const std::filesystem::path& path, Open mode);

    Database db;
    bool createdTables = false; // this connection made the store's tables when it opened
};

// Reads (LockStore.cpp).
std::optional<Lock> findLock(Database& db, std::int64_t slot);
Lock requireLock(Database& db, std::int64_t slot); // LockError when the slot holds no lock

// Writes inside the open transaction (LockProvisioning.cpp).
// A new lock with its keys; its slot.
std::int64_t insertLock(Database& db, const Lock& lock, std::span<const PreparedKey> keys);
// Adds the key, or replaces the lock's key of its role.
void storeKey(Database& db, std::int64_t slot, const PreparedKey& key);
// The lock's identity and cells: not its slot, model, interface or attachment.
void rewriteLock(Database& db, const Lock& lock);
void storeAttached(Database& db, std::int64_t slot, bool attached);

// "There is no lock in slot …"
std::string noLock(std::int64_t slot);

// Binds everything of a lock but its slot, in the order of the locks table's columns, from
// parameter first on (LockProvisioning.cpp).
void bindLockCells(Query& row, int first, const Lock& lock);

// Checks new keys' form and makes their verifiers with salt; slow by design, so done before any
// transaction is opened (LockProvisioning.cpp).
std::vector<PreparedKey> prepareKeys(std::span<const NewKey> keys, const std::vector<std::uint8_t>& salt);

// Throws StoreError unless version is a format this program reads; format 1 is read too, a store
// being upgraded when opened and a backup when restored (StoreFormat.cpp).
void checkFormat(int version, const std::filesystem::path& path);

} // namespace yelk::store

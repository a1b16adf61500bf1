// Copies of a store: a backup through SQLite's online backup, and a restore that replaces every lock
// and key verifier with a backup's rows, each checked as a new lock is.
#include "store/BackupReader.h"
#include "store/LockStoreImpl.h"

#include <set>

namespace yelk::store {

namespace {

// A key verifier as its row's values (key lengths aside, which format 1 backups lack), to tell which
// slots' verifiers differ between the store and a backup.
using KeyIdentity = std::vector<SqlValue>;

std::set<KeyIdentity> storeKeys(Database& db)
{
    std::set<KeyIdentity> keys;
    Query rows = db.query(Statement::SelectKeys);
    while (rows.step()) {
        KeyIdentity key;
        for (int column = 0; column < 6; ++column)
            key.push_back(rows.value(column));
        keys.insert(std::move(key));
    }
    return keys;
}

std::set<KeyIdentity> backupKeys(const BackupContents& contents)
{
    std::set<KeyIdentity> keys;
    for (const StoredKey& key : contents.keys) {
        const auth::Verifier& verifier = key.verifier;
        keys.insert({key.slot, std::string(locks::roleName(key.role)), Blob{verifier.salt},
                     std::int64_t(verifier.iterations),
                     Blob{{verifier.storedKey.begin(), verifier.storedKey.end()}},
                     Blob{{verifier.serverKey.begin(), verifier.serverKey.end()}}});
    }
    return keys;
}

// The slots whose key verifiers differ between the two, in order.
std::vector<std::int64_t> slotsOfChangedKeys(const std::set<KeyIdentity>& before,
                                             const std::set<KeyIdentity>& after)
{
    std::set<std::int64_t> replaced;
    const auto slotsOfKeysOnlyIn = [&](const std::set<KeyIdentity>& one, const std::set<KeyIdentity>& other) {
        for (const KeyIdentity& key : one) {
            if (!other.contains(key))
                if (const auto* slot = std::get_if<std::int64_t>(&key[0]))
                    replaced.insert(*slot);
        }
    };
    slotsOfKeysOnlyIn(before, after);
    slotsOfKeysOnlyIn(after, before);
    return {replaced.begin(), replaced.end()};
}

// Every lock and key verifier of the store replaced with those of a backup, inside the open
// transaction.
void replaceAll(Database& db, const BackupContents& contents)
{
    db.query(Statement::DeleteAllLocks).step(); // their keys go with them
    for (const Lock& lock : contents.locks) {
        Query row = db.query(Statement::InsertLockWithSlot);
        row.bind(1, lock.slot);
        bindLockCells(row, 2, lock);
        row.step();
    }
    for (const StoredKey& key : contents.keys)
        storeKey(db, key.slot, {key.role, key.verifier, key.digits});
    db.query(Statement::RaiseSequence).bind(1, contents.slotSequence).step();
    if (db.changes() == 0)
        db.query(Statement::InsertSequence).bind(1, contents.slotSequence).step();
}

} // namespace

void LockStore::backup(const std::filesystem::path& file) const
{
    impl().db.backupTo(file);
}

RestoreChanges LockStore::restore(const std::filesystem::path& backup, bool apply)
{
    const std::filesystem::path file = std::filesystem::absolute(backup);
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        throw StoreError("There is no backup " + file.string());
    if (std::filesystem::equivalent(file, path(), error))
        throw StoreError(file.string() + " is this lock store itself, not a backup of it");

    // Every row is read and checked before the store is touched, and what is written is what was
    // checked.
    BackupContents contents;
    {
        BackupReader reader(file);
        const int version = reader.version();
        checkFormat(version, file);
        reader.checkWhole();
        contents = reader.contents(version);
    }

    Transaction transaction(impl().db);
    RestoreChanges changes{locks(), contents.locks,
                           slotsOfChangedKeys(storeKeys(impl().db), backupKeys(contents))};
    if (apply) {
        replaceAll(impl().db, contents);
        transaction.commit();
    }
    return changes;
}

} // namespace yelk::store

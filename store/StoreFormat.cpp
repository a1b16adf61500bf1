#include "store/LockStoreImpl.h"

#include "locks/DefaultKeys.h"

namespace yelk::store {

namespace {

// Raise with every change to the tables below; a store of another version is refused.
// Format 2 keeps each key's length; format 1 stores are brought to it when opened.
constexpr int schemaVersion = 2;

constexpr const char* schemaSql = R"sql(
CREATE TABLE locks (
    slot INTEGER PRIMARY KEY AUTOINCREMENT,
    model TEXT NOT NULL CHECK (model IN ('classic', 'ombrix')),
    interface TEXT NOT NULL CHECK (interface IN ('standard', 'hid')),
    attached INTEGER NOT NULL CHECK (attached IN (0, 1)),
    serial_number TEXT NOT NULL,
    special_id TEXT NOT NULL,
    data_partition TEXT NOT NULL,
    counter INTEGER NOT NULL,
    timer INTEGER NOT NULL,
    nt_user INTEGER NOT NULL,
    nt_user_max INTEGER NOT NULL,
    CHECK (nt_user BETWEEN 0 AND nt_user_max)
);
-- Keys are kept only as SCRAM-SHA-256 verifiers, with the key's number of digits (NULL for keys set
-- before format 2, whose length is not known).
CREATE TABLE lock_keys (
    slot INTEGER NOT NULL REFERENCES locks (slot) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('read', 'readwrite', 'user', 'safe1', 'safe2')),
    salt BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    stored_key BLOB NOT NULL,
    server_key BLOB NOT NULL,
    key_digits INTEGER,
    PRIMARY KEY (slot, role)
) WITHOUT ROWID;
)sql";

constexpr const char* upgradeFromFormat1 = "ALTER TABLE lock_keys ADD COLUMN key_digits INTEGER;"
                                           "PRAGMA user_version = 2;";

struct DefaultLock
{
    Model model;
    Interface interface;
    const char* serialNumber;
    const char* specialId;
    const char* dataPartition;
};

// The locks a new store starts with, attached, with 5 of 10 network users.
constexpr DefaultLock defaultLocks[] = {
    {Model::Classic, Interface::Standard, "YS-100001", "SID-1001", "Hello from Yelk"},
    {Model::Classic, Interface::Hid, "YS-200001", "SID-2001", "Hello from Yelk HID"},
    {Model::Classic, Interface::Hid, "YS-200002", "SID-2002", "Hello from Yelk HID"},
    {Model::Ombrix, Interface::Standard, "OM-300001", "OSID-3001", "Hello from Ombrix"},
    {Model::Ombrix, Interface::Standard, "OM-300002", "OSID-3002", "Hello from Ombrix"},
};

// The default locks open with the console's built-in keys.
std::vector<NewKey> defaultKeys(Model model)
{
    namespace keys = locks::defaults;
    if (model == Model::Classic)
        return {{KeyRole::Read, std::string(keys::classicReadKey)},
                {KeyRole::ReadWrite, std::string(keys::classicReadWriteKey)}};
    return {{KeyRole::User, std::string(keys::ombrixUserKey)},
            {KeyRole::Safe1, std::string(keys::ombrixSafeKey1)},
            {KeyRole::Safe2, std::string(keys::ombrixSafeKey2)}};
}

Lock lockOf(const DefaultLock& entry)
{
    Lock lock;
    lock.model = entry.model;
    lock.interface = entry.interface;
    lock.serialNumber = entry.serialNumber;
    lock.specialId = entry.specialId;
    lock.dataPartition = entry.dataPartition;
    lock.ntUser = 5;
    lock.ntUserMax = 10;
    return lock;
}

int readFormat(Database& db)
{
    Query version = db.query(Statement::ReadFormat);
    version.step();
    return static_cast<int>(version.integer(0));
}

// Creates the tables, and the default locks when withDefaultLocks is set, in one transaction; false
// when another connection made them first. The write lock is taken before the version is read again,
// so of two processes creating the store at once, the second finds it made.
bool createTables(Database& db, bool withDefaultLocks)
{
    // Verifiers are slow by design: they are made before the write lock is taken, so that others
    // opening the new store meanwhile do not wait on them.
    std::vector<std::vector<PreparedKey>> keys;
    if (withDefaultLocks) {
        const auto salt = auth::randomSalt();
        for (const DefaultLock& entry : defaultLocks)
            keys.push_back(prepareKeys(defaultKeys(entry.model), salt));
    }
    Transaction transaction(db);
    if (readFormat(db) != 0)
        return false;
    {
        Query tables = db.query(Statement::CountTables);
        if (tables.step() && tables.integer(0) > 0)
            throw StoreError(db.path().string() + " is a database of another kind, not a lock store");
    }
    db.execute(schemaSql);
    db.execute(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
    for (std::size_t i = 0; i < keys.size(); ++i)
        insertLock(db, lockOf(defaultLocks[i]), keys[i]);
    transaction.commit();
    return true;
}

// Brings a format 1 store to this format in one transaction; of several programs opening it at once,
// the first upgrades and the others find it done.
void upgrade(Database& db)
{
    Transaction transaction(db);
    if (readFormat(db) != 1)
        return;
    db.execute(upgradeFromFormat1);
    transaction.commit();
}

} // namespace

void checkFormat(int version, const std::filesystem::path& path)
{
    if (version == 0)
        throw StoreError(path.string() + " is not a lock store");
    if (version != 1 && version != schemaVersion)
        throw StoreError("The lock store " + path.string() + " has format " + std::to_string(version) +
                         "; this program reads format " + std::to_string(schemaVersion));
}

LockStore::Impl::Impl(const std::filesystem::path& path, Open mode) : db(path, mode != Open::MustExist)
{
    int version = readFormat(db);
    if (version == 0 && mode != Open::MustExist) {
        createdTables = createTables(db, mode == Open::CreateIfMissing);
        version = readFormat(db);
    }
    checkFormat(version, path);
    if (version == 1)
        upgrade(db);
}

} // namespace yelk::store

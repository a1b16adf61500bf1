#include "store/LockStore.h"

#include "store/BackupReader.h"
#include "store/Database.h"
#include "store/LockRules.h"
#include "locks/Utf8Text.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <pwd.h>
#include <unistd.h>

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

// A statement and the number under which the connection keeps it prepared.
struct Sql
{
    std::size_t id;
    const char* text;
};

#define YELK_LOCK_COLUMNS                                                                                    \
    "slot, model, interface, attached, serial_number, special_id, data_partition, counter, timer, nt_user, " \
    "nt_user_max"

constexpr Sql readVersion{0, "PRAGMA user_version"};
constexpr Sql countTables{1, "SELECT count(*) FROM sqlite_master"};
constexpr Sql selectLock{2, "SELECT " YELK_LOCK_COLUMNS " FROM locks WHERE slot = ?1"};
constexpr Sql selectLocks{3, "SELECT " YELK_LOCK_COLUMNS " FROM locks ORDER BY slot"};
constexpr Sql selectFirstAttached{4,
                                  "SELECT " YELK_LOCK_COLUMNS " FROM locks WHERE model = ?1 AND attached = 1 "
                                  "AND slot > ?2 AND (?3 IS NULL OR interface = ?3) ORDER BY slot LIMIT 1"};
constexpr Sql selectVerifier{5, "SELECT salt, iterations, stored_key, server_key FROM lock_keys "
                                "WHERE slot = ?1 AND role = ?2"};
constexpr Sql selectWriteState{6, "SELECT attached, nt_user_max FROM locks WHERE slot = ?1"};
// Binds everything of a lock but its slot, in the order of YELK_LOCK_COLUMNS, from parameter first on.
void bindLockCells(Query& row, int first, const Lock& lock)
{
    row.bind(first, locks::modelName(lock.model))
        .bind(first + 1, locks::interfaceName(lock.interface))
        .bind(first + 2, std::int64_t(lock.attached))
        .bind(first + 3, lock.serialNumber)
        .bind(first + 4, lock.specialId)
        .bind(first + 5, lock.dataPartition)
        .bind(first + 6, lock.counter)
        .bind(first + 7, lock.timer)
        .bind(first + 8, lock.ntUser)
        .bind(first + 9, lock.ntUserMax);
}

constexpr Sql insertLock{7, "INSERT INTO locks (model, interface, attached, serial_number, special_id, "
                            "data_partition, counter, timer, nt_user, nt_user_max) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"};
constexpr Sql replaceKey{
    8, "INSERT OR REPLACE INTO lock_keys (slot, role, salt, iterations, stored_key, server_key, key_digits) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"};
constexpr Sql updateLockRow{9, "UPDATE locks SET serial_number = ?2, special_id = ?3, data_partition = ?4, "
                               "counter = ?5, timer = ?6, nt_user = ?7, nt_user_max = ?8 WHERE slot = ?1"};
constexpr Sql deleteLock{10, "DELETE FROM locks WHERE slot = ?1"};
constexpr Sql updateAttached{11, "UPDATE locks SET attached = ?2 WHERE slot = ?1"};
// One statement per writable cell, indexed by Cell; each changes an attached lock only, and the
// network user count only within the lock's maximum, so the common write is a single UPDATE.
constexpr Sql updateCell[] = {
    {12, "UPDATE locks SET data_partition = ?2 WHERE slot = ?1 AND attached = 1"},
    {13, "UPDATE locks SET counter = ?2 WHERE slot = ?1 AND attached = 1"},
    {14, "UPDATE locks SET timer = ?2 WHERE slot = ?1 AND attached = 1"},
    {15, "UPDATE locks SET nt_user = ?2 WHERE slot = ?1 AND attached = 1 AND ?2 BETWEEN 0 AND nt_user_max"},
};

// Restore writes the backup's rows, checked, as they are, slots included.
constexpr Sql insertLockWithSlot{16, "INSERT INTO locks (" YELK_LOCK_COLUMNS ") "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"};
constexpr Sql selectKeys{17, "SELECT slot, role, salt, iterations, stored_key, server_key FROM lock_keys"};
// The slot sequence never goes back: a slot used in the store or in the backup is not given out again.
constexpr Sql raiseSequence{18, "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'locks'"};
constexpr Sql insertSequence{19, "INSERT INTO sqlite_sequence (name, seq) VALUES ('locks', ?1)"};
constexpr Sql deleteAllLocks{20, "DELETE FROM locks"};
#undef YELK_LOCK_COLUMNS
// The oldest verifier's salt, which a store's new keys take too.
constexpr Sql selectKeySalt{21, "SELECT salt FROM lock_keys ORDER BY slot, role LIMIT 1"};
constexpr Sql selectKeyDigits{22, "SELECT key_digits FROM lock_keys WHERE slot = ?1 AND role = ?2"};
constexpr Sql readDataVersion{23, "PRAGMA data_version"};

struct DefaultLock
{
    Model model;
    Interface interface;
    const char* serialNumber;
    const char* specialId;
    const char* dataPartition;
};

constexpr DefaultLock defaultLocks[] = {
    {Model::Classic, Interface::Standard, "YS-100001", "SID-1001", "Hello from Yelk"},
    {Model::Classic, Interface::Hid, "YS-200001", "SID-2001", "Hello from Yelk HID"},
    {Model::Classic, Interface::Hid, "YS-200002", "SID-2002", "Hello from Yelk HID"},
    {Model::Ombrix, Interface::Standard, "OM-300001", "OSID-3001", "Hello from Ombrix"},
    {Model::Ombrix, Interface::Standard, "OM-300002", "OSID-3002", "Hello from Ombrix"},
};

std::vector<NewKey> defaultKeys(Model model)
{
    if (model == Model::Classic)
        return {{KeyRole::Read, std::string(defaults::classicReadKey)},
                {KeyRole::ReadWrite, std::string(defaults::classicReadWriteKey)}};
    return {{KeyRole::User, std::string(defaults::ombrixUserKey)},
            {KeyRole::Safe1, std::string(defaults::ombrixSafeKey1)},
            {KeyRole::Safe2, std::string(defaults::ombrixSafeKey2)}};
}

struct PreparedKey
{
    KeyRole role;
    auth::Verifier verifier;
    int digits;
};

std::string noLock(std::int64_t slot)
{
    return "There is no lock in slot " + std::to_string(slot);
}

// Format 1 is read too: a store is upgraded when opened, a backup when restored.
void checkVersion(int version, const std::filesystem::path& path)
{
    if (version == 0)
        throw StoreError(path.string() + " is not a lock store");
    if (version != 1 && version != schemaVersion)
        throw StoreError("The lock store " + path.string() + " has format " + std::to_string(version) +
                         "; this program reads format " + std::to_string(schemaVersion));
}

void checkCellValue(Cell cell, const CellValue& value)
{
    const bool isText = cell == Cell::DataPartition;
    if (std::holds_alternative<std::string>(value) != isText)
        throw LockError(isText ? "The data partition takes text" : "This cell takes a number");
    if (isText)
        checkDataPartition(std::get<std::string>(value));
}

// Checks the keys' form and computes their verifiers with the store's salt; slow by design, so
// done before any transaction is opened.
std::vector<PreparedKey> prepareKeys(std::span<const NewKey> keys, const std::vector<std::uint8_t>& salt)
{
    std::vector<PreparedKey> prepared;
    for (const NewKey& key : keys) {
        const std::string role(locks::roleName(key.role));
        if (!locks::isValidKey(key.key))
            throw LockError("The " + role + " key must be " + std::to_string(locks::minKeyDigits) + " to " +
                            std::to_string(locks::maxKeyDigits) + " hexadecimal digits");
        for (const PreparedKey& earlier : prepared) {
            if (earlier.role == key.role)
                throw LockError("The " + role + " key is given more than once");
        }
        prepared.push_back({key.role, auth::makeVerifier(key.key, salt), static_cast<int>(key.key.size())});
        checkVerifier(prepared.back().verifier); // the store's salt, which a new key takes
    }
    return prepared;
}

void checkRoles(Model model, std::span<const PreparedKey> keys)
{
    const auto roles = locks::rolesOf(model);
    for (const PreparedKey& key : keys) {
        if (std::ranges::find(roles, key.role) == roles.end()) {
            std::string known;
            for (KeyRole role : roles)
                known += (known.empty() ? "" : ", ") + std::string(locks::roleName(role));
            throw LockError("A " + std::string(locks::modelName(model)) + " lock has no " +
                            std::string(locks::roleName(key.role)) + " key (its keys: " + known + ")");
        }
    }
}

template <class Enum> Enum parsedColumn(std::optional<Enum> value, const std::filesystem::path& path)
{
    if (!value)
        throw StoreError("The lock store " + path.string() + " holds a lock of an unknown kind");
    return *value;
}

Lock readLock(const Query& row, const std::filesystem::path& path)
{
    Lock lock;
    lock.slot = row.integer(0);
    lock.model = parsedColumn(locks::parseModel(row.text(1)), path);
    lock.interface = parsedColumn(locks::parseInterface(row.text(2)), path);
    lock.attached = row.integer(3) != 0;
    lock.serialNumber = row.text(4);
    lock.specialId = row.text(5);
    lock.dataPartition = row.text(6);
    lock.counter = static_cast<std::int32_t>(row.integer(7));
    lock.timer = static_cast<std::int32_t>(row.integer(8));
    lock.ntUser = static_cast<std::int32_t>(row.integer(9));
    lock.ntUserMax = static_cast<std::int32_t>(row.integer(10));
    return lock;
}

} // namespace

struct LockStore::Impl
{
    Impl(const std::filesystem::path& path, Open mode) : db(path, mode != Open::MustExist)
    {
        int version = readSchemaVersion();
        if (version == 0 && mode != Open::MustExist)
            version = createSchema(mode == Open::CreateIfMissing);
        checkVersion(version, path);
        if (version == 1)
            upgrade();
    }

    // Brings a format 1 store to this format in one transaction; of several programs opening it at
    // once, the first upgrades and the others find it done.
    void upgrade()
    {
        Transaction transaction(db);
        if (readSchemaVersion() != 1)
            return;
        db.execute(upgradeFromFormat1);
        transaction.commit();
    }

    Query query(const Sql& sql) { return db.query(sql.id, sql.text); }

    // The salt of the store's key verifiers, a fresh one while it has none. One salt for the whole
    // store lets the server tell one key's proofs for several locks and roles from guesses.
    std::vector<std::uint8_t> keySalt()
    {
        Query row = query(selectKeySalt);
        if (row.step())
            return row.blob(0);
        return auth::randomSalt();
    }

    int readSchemaVersion()
    {
        Query version = query(readVersion);
        version.step();
        return static_cast<int>(version.integer(0));
    }

    // Creates the tables, and the default locks when withDefaults is set, in one transaction. The
    // write lock is taken before the version is read again, so of two processes creating the store
    // at once, the second finds it made.
    int createSchema(bool withDefaults)
    {
        // Verifiers are slow by design: they are made before the write lock is taken, so that
        // others opening the new store meanwhile do not wait on them.
        std::vector<std::vector<PreparedKey>> keys;
        if (withDefaults) {
            const auto salt = auth::randomSalt();
            for (const DefaultLock& entry : defaultLocks)
                keys.push_back(prepareKeys(defaultKeys(entry.model), salt));
        }
        Transaction transaction(db);
        if (const int version = readSchemaVersion(); version != 0)
            return version;
        {
            Query tables = query(countTables);
            if (tables.step() && tables.integer(0) > 0)
                throw StoreError(db.path().string() + " is a database of another kind, not a lock store");
        }
        db.execute(schemaSql);
        db.execute(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const DefaultLock& entry = defaultLocks[i];
            Lock lock;
            lock.model = entry.model;
            lock.interface = entry.interface;
            lock.serialNumber = entry.serialNumber;
            lock.specialId = entry.specialId;
            lock.dataPartition = entry.dataPartition;
            lock.ntUser = 5;
            lock.ntUserMax = 10;
            insert(lock, keys[i]);
        }
        transaction.commit();
        createdTables = true;
        return schemaVersion;
    }

    std::optional<Lock> find(std::int64_t slot)
    {
        Query row = query(selectLock);
        row.bind(1, slot);
        if (!row.step())
            return std::nullopt;
        return readLock(row, db.path());
    }

    Lock require(std::int64_t slot)
    {
        auto lock = find(slot);
        if (!lock)
            throw LockError(noLock(slot));
        return *lock;
    }

    std::int64_t insert(const Lock& lock, std::span<const PreparedKey> keys)
    {
        {
            Query row = query(insertLock);
            bindLockCells(row, 1, lock);
            row.step();
        }
        const std::int64_t slot = db.lastInsertId();
        if (slot > maxSlot)
            throw LockError("The lock store has given out its last slot, " + std::to_string(maxSlot));
        for (const PreparedKey& key : keys)
            store(slot, key);
        return slot;
    }

    void store(std::int64_t slot, const PreparedKey& key)
    {
        Query row = query(replaceKey);
        row.bind(1, slot)
            .bind(2, locks::roleName(key.role))
            .bind(3, key.verifier.salt)
            .bind(4, std::int64_t(key.verifier.iterations))
            .bind(5, key.verifier.storedKey)
            .bind(6, key.verifier.serverKey)
            .bind(7, std::int64_t(key.digits));
        row.step();
    }

    // Replaces identity and cells (not slot, model, interface or attachment).
    void rewrite(const Lock& lock)
    {
        Query row = query(updateLockRow);
        row.bind(1, lock.slot)
            .bind(2, lock.serialNumber)
            .bind(3, lock.specialId)
            .bind(4, lock.dataPartition)
            .bind(5, lock.counter)
            .bind(6, lock.timer)
            .bind(7, lock.ntUser)
            .bind(8, lock.ntUserMax);
        row.step();
    }

    void setAttached(std::int64_t slot, bool attached)
    {
        Query row = query(updateAttached);
        row.bind(1, slot).bind(2, std::int64_t(attached)).step();
    }

    std::vector<Lock> readLocks(const Sql& sql, const std::filesystem::path& path)
    {
        std::vector<Lock> result;
        Query rows = query(sql);
        while (rows.step())
            result.push_back(readLock(rows, path));
        return result;
    }

    // One cell write, its value checked, inside the open transaction; throws LockError when the lock
    // cannot take it.
    void apply(const CellWrite& write)
    {
        {
            Query update = query(updateCell[static_cast<std::size_t>(write.cell)]);
            update.bind(1, write.slot);
            std::visit([&](const auto& cellValue) { update.bind(2, cellValue); }, write.value);
            update.step();
        }
        if (db.changes() == 0)
            explainRefusedWrite(write.slot, write.cell, write.value);
    }

    // Why a single-cell write changed nothing.
    [[noreturn]] void explainRefusedWrite(std::int64_t slot, Cell cell, const CellValue& value)
    {
        Query row = query(selectWriteState);
        row.bind(1, slot);
        if (!row.step())
            throw LockError(noLock(slot));
        if (row.integer(0) == 0)
            throw LockError("The lock in slot " + std::to_string(slot) + " is not attached");
        if (cell == Cell::NtUser)
            checkNtUser(std::get<std::int32_t>(value), static_cast<std::int32_t>(row.integer(1)));
        throw StoreError("The lock store did not take the write to slot " + std::to_string(slot));
    }

    // Every lock and key verifier of the store replaced with those of a backup, inside the open
    // transaction.
    void replaceAll(const BackupContents& contents)
    {
        query(deleteAllLocks).step(); // their keys go with them
        for (const Lock& lock : contents.locks) {
            Query row = query(insertLockWithSlot);
            row.bind(1, lock.slot);
            bindLockCells(row, 2, lock);
            row.step();
        }
        for (const StoredKey& key : contents.keys) {
            Query row = query(replaceKey);
            row.bind(1, key.slot)
                .bind(2, locks::roleName(key.role))
                .bind(3, key.verifier.salt)
                .bind(4, std::int64_t(key.verifier.iterations))
                .bind(5, key.verifier.storedKey)
                .bind(6, key.verifier.serverKey);
            if (key.digits)
                row.bind(7, std::int64_t(*key.digits));
            else
                row.bindNull(7);
            row.step();
        }
        {
            Query raise = query(raiseSequence);
            raise.bind(1, contents.slotSequence).step();
        }
        if (db.changes() == 0)
            query(insertSequence).bind(1, contents.slotSequence).step();
    }

    Database db;
    bool createdTables = false; // this connection made the store's tables when it opened
};

std::filesystem::path LockStore::defaultPath()
{
    if (const char* path = std::getenv("YELK_LOCK_STORE"); path && *path)
        return path;
    const std::filesystem::path relative = std::filesystem::path("yelk-sarnet") / "locks.db";
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && std::filesystem::path(data).is_absolute())
        return data / relative;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home)
        throw StoreError("Cannot find the home folder for the lock store; set YELK_LOCK_STORE to its path");
    return std::filesystem::path(home) / ".local" / "share" / relative;
}

LockStore::LockStore(const std::filesystem::path& path, Open mode) : m_path(path)
{
    if (mode == Open::MustExist && !std::filesystem::exists(path))
        throw StoreError("There is no lock store at " + path.string() +
                         " (create one with \"yelk-lockadmin init\")");
    m_impl = std::make_unique<Impl>(path, mode);
}

LockStore::~LockStore() = default;

bool LockStore::createdTables() const
{
    return impl().createdTables;
}

const std::filesystem::path& LockStore::path() const
{
    return m_path;
}

std::optional<std::filesystem::path> LockStore::movedFile()
{
    return m_impl ? m_impl->db.movedFile() : m_path;
}

void LockStore::close() noexcept
{
    if (m_impl)
        m_impl->db.abandonLog();
    m_impl.reset();
}

void LockStore::reopen()
{
    close();
    m_impl = std::make_unique<Impl>(m_path, Open::MustExist);
}

LockStore::Impl& LockStore::impl() const
{
    if (!m_impl)
        throw StoreError("The lock store " + m_path.string() + " is closed: it could not be opened again");
    return *m_impl;
}

std::vector<Lock> LockStore::locks() const
{
    return impl().readLocks(selectLocks, path());
}

std::int64_t LockStore::dataVersion() const
{
    Query version = impl().query(readDataVersion);
    version.step();
    return version.integer(0);
}

std::optional<Lock> LockStore::lock(std::int64_t slot) const
{
    return impl().find(slot);
}

std::optional<Lock> LockStore::firstAttached(Model model, std::optional<Interface> interface,
                                             std::int64_t after) const
{
    Query row = impl().query(selectFirstAttached);
    row.bind(1, locks::modelName(model)).bind(2, after);
    if (interface)
        row.bind(3, locks::interfaceName(*interface));
    else
        row.bindNull(3);
    if (!row.step())
        return std::nullopt;
    return readLock(row, path());
}

std::optional<KeyRole> LockStore::matchKey(std::int64_t slot, std::string_view key,
                                           std::span<const KeyRole> roles) const
{
    for (KeyRole role : roles) {
        if (const auto stored = verifier(slot, role); stored && auth::verify(*stored, key))
            return role;
    }
    return std::nullopt;
}

std::optional<int> LockStore::keyDigits(std::int64_t slot, KeyRole role) const
{
    Query row = impl().query(selectKeyDigits);
    row.bind(1, slot).bind(2, locks::roleName(role));
    if (!row.step() || row.isNull(0))
        return std::nullopt;
    return static_cast<int>(row.integer(0));
}

std::optional<std::vector<std::uint8_t>> LockStore::keySalt() const
{
    Query row = impl().query(selectKeySalt);
    if (!row.step())
        return std::nullopt;
    return row.blob(0);
}

std::optional<auth::Verifier> LockStore::verifier(std::int64_t slot, KeyRole role) const
{
    Query row = impl().query(selectVerifier);
    row.bind(1, slot).bind(2, locks::roleName(role));
    if (!row.step())
        return std::nullopt;
    auth::Verifier verifier;
    verifier.salt = row.blob(0);
    verifier.iterations = static_cast<std::uint32_t>(row.integer(1));
    const auto stored = row.blob(2);
    const auto server = row.blob(3);
    if (stored.size() != verifier.storedKey.size() || server.size() != verifier.serverKey.size())
        throw StoreError("The lock store " + path().string() + " holds a damaged key verifier");
    std::ranges::copy(stored, verifier.storedKey.begin());
    std::ranges::copy(server, verifier.serverKey.begin());
    return verifier;
}

void LockStore::write(std::int64_t slot, Cell cell, const CellValue& value)
{
    const CellWrite single{slot, cell, value};
    const WriteResult result = writeAll(std::span(&single, 1)).front();
    if (result.outcome == WriteResult::Outcome::Refused)
        throw LockError(result.message);
    if (result.outcome == WriteResult::Outcome::Failed)
        throw StoreError(result.message);
}

std::vector<WriteResult> LockStore::writeAll(std::span<const CellWrite> writes)
{
    using Outcome = WriteResult::Outcome;
    std::vector<WriteResult> results(writes.size());
    // Values that no lock can hold are refused before the store is locked.
    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            checkCellValue(writes[i].cell, writes[i].value);
            checked.push_back(i);
        } catch (const LockError& error) {
            results[i] = {Outcome::Refused, error.what()};
        }
    }
    if (checked.empty())
        return results;
    const auto failTaken = [&](const std::string& why) {
        for (WriteResult& result : results) {
            if (result.outcome == Outcome::Written)
                result = {Outcome::Failed, why};
        }
    };
    try {
        Transaction transaction(impl().db);
        for (const std::size_t i : checked) {
            Savepoint savepoint(impl().db);
            try {
                impl().apply(writes[i]);
                savepoint.release();
            } catch (const LockError& error) {
                results[i] = {Outcome::Refused, error.what()};
            } catch (const StoreError& error) {
                if (!impl().db.inTransaction())
                    throw; // SQLite gave the whole transaction up
                results[i] = {Outcome::Failed, error.what()};
            }
        }
        transaction.commit();
    } catch (const StoreError& error) {
        failTaken(error.what());
    } catch (const std::exception& error) {
        failTaken(std::string("The lock store failed: ") + error.what());
    }
    return results;
}

std::int64_t LockStore::addLock(const Lock& lock, std::span<const NewKey> keys)
{
    checkLock(lock);
    const auto prepared = prepareKeys(keys, impl().keySalt());
    checkRoles(lock.model, prepared);

    Transaction transaction(impl().db);
    const std::int64_t slot = impl().insert(lock, prepared);
    transaction.commit();
    return slot;
}

void LockStore::removeLock(std::int64_t slot)
{
    Transaction transaction(impl().db);
    {
        Query row = impl().query(deleteLock);
        row.bind(1, slot).step();
    }
    if (impl().db.changes() == 0)
        throw LockError(noLock(slot));
    transaction.commit();
}

void LockStore::setAttached(std::int64_t slot, bool attached)
{
    Transaction transaction(impl().db);
    impl().setAttached(slot, attached);
    if (impl().db.changes() == 0)
        throw LockError(noLock(slot));
    transaction.commit();
}

void LockStore::updateLock(std::int64_t slot, const LockUpdate& update, std::span<const NewKey> keys)
{
    if (update.serialNumber)
        checkSerialNumber(*update.serialNumber);
    if (update.specialId)
        checkSpecialId(*update.specialId);
    if (update.dataPartition)
        checkDataPartition(*update.dataPartition);
    const auto prepared = prepareKeys(keys, impl().keySalt());

    Transaction transaction(impl().db);
    Lock lock = impl().require(slot);
    checkRoles(lock.model, prepared);
    lock.serialNumber = update.serialNumber.value_or(lock.serialNumber);
    lock.specialId = update.specialId.value_or(lock.specialId);
    lock.dataPartition = update.dataPartition.value_or(lock.dataPartition);
    lock.counter = update.counter.value_or(lock.counter);
    lock.timer = update.timer.value_or(lock.timer);
    lock.ntUser = update.ntUser.value_or(lock.ntUser);
    lock.ntUserMax = update.ntUserMax.value_or(lock.ntUserMax);
    checkNtUser(lock.ntUser, lock.ntUserMax);
    impl().rewrite(lock);
    for (const PreparedKey& key : prepared)
        impl().store(slot, key);
    transaction.commit();
}

void LockStore::setKey(std::int64_t slot, const NewKey& key)
{
    updateLock(slot, LockUpdate{}, std::span(&key, 1));
}

std::vector<std::int64_t> LockStore::provision(std::span<const Lock> changed, std::span<const NewLock> added)
{
    for (const Lock& lock : changed)
        checkLock(lock);
    // Read once: a store with no key yet would give each lock a fresh salt of its own.
    const auto salt = impl().keySalt();
    std::vector<std::vector<PreparedKey>> keys;
    for (const NewLock& entry : added) {
        checkLock(entry.lock);
        keys.push_back(prepareKeys(entry.keys, salt));
        checkRoles(entry.lock.model, keys.back());
    }

    Transaction transaction(impl().db);
    for (const Lock& lock : changed) {
        const Lock current = impl().require(lock.slot);
        if (current.model != lock.model || current.interface != lock.interface)
            throw LockError("Slot " + std::to_string(lock.slot) + " holds a lock of kind " +
                            locks::kindName(current.model, current.interface) + ", not " +
                            locks::kindName(lock.model, lock.interface));
        impl().rewrite(lock);
        impl().setAttached(lock.slot, lock.attached);
    }
    std::vector<std::int64_t> slots;
    for (std::size_t i = 0; i < added.size(); ++i)
        slots.push_back(impl().insert(added[i].lock, keys[i]));
    transaction.commit();
    return slots;
}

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
        checkVersion(version, file);
        reader.checkWhole();
        contents = reader.contents(version);
    }

    Database& db = impl().db;
    Transaction transaction(db);
    RestoreChanges changes{locks(), contents.locks, {}};
    // Slots whose verifiers differ (key lengths aside, which format 1 backups lack).
    using KeyIdentity = std::vector<SqlValue>;
    std::set<KeyIdentity> storeKeys;
    {
        Query rows = impl().query(selectKeys);
        while (rows.step()) {
            KeyIdentity key;
            for (int column = 0; column < 6; ++column)
                key.push_back(rows.value(column));
            storeKeys.insert(std::move(key));
        }
    }
    std::set<KeyIdentity> backupKeys;
    for (const StoredKey& key : contents.keys) {
        const auth::Verifier& verifier = key.verifier;
        backupKeys.insert({key.slot, std::string(locks::roleName(key.role)), Blob{verifier.salt},
                           std::int64_t(verifier.iterations),
                           Blob{{verifier.storedKey.begin(), verifier.storedKey.end()}},
                           Blob{{verifier.serverKey.begin(), verifier.serverKey.end()}}});
    }
    std::set<std::int64_t> replaced;
    const auto slotsOfKeysOnlyIn = [&](const std::set<KeyIdentity>& one, const std::set<KeyIdentity>& other) {
        for (const KeyIdentity& key : one) {
            if (!other.contains(key))
                if (const auto* slot = std::get_if<std::int64_t>(&key[0]))
                    replaced.insert(*slot);
        }
    };
    slotsOfKeysOnlyIn(storeKeys, backupKeys);
    slotsOfKeysOnlyIn(backupKeys, storeKeys);
    changes.keysReplaced.assign(replaced.begin(), replaced.end());
    if (apply) {
        impl().replaceAll(contents);
        transaction.commit();
    }
    return changes;
}

} // namespace yelk::store

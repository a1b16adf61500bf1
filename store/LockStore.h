#pragma once

#include "auth/Scram.h"
#include "locks/DefaultKeys.h"
#include "locks/Lock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The emulated lock hardware: every lock "attached to this computer" is a row in an SQLite
// database (WAL journal, full sync), so that components, the admin tool and the lock server in
// other processes see one another's changes. Every write is one transaction, durable when the
// call returns; it lands whole or not at all.
namespace yelk::store {

// The store keeps locks as the rest of the system names them.
using locks::Cell;
using locks::CellValue;
using locks::Interface;
using locks::KeyRole;
using locks::Lock;
using locks::Model;
using locks::ReadableCell;

// The store cannot be opened, is busy beyond the wait, or a statement failed.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A value the lock cannot hold, an unknown or detached lock, a key role the model does not have.
class LockError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One cell of a lock as a component reads it, with whether the lock is attached.
struct CellRead
{
    bool attached = false;
    CellValue value{};

    friend bool operator==(const CellRead&, const CellRead&) = default;
};

// One cell write among several made together (LockStore::writeAll).
struct CellWrite
{
    std::int64_t slot = 0;
    Cell cell = Cell::Counter;
    CellValue value{};
};

// How one write made together with others ended.
struct WriteResult
{
    enum class Outcome
    {
        Written, // on disk
        Refused, // a value the lock cannot hold, an unknown or detached lock (write: LockError)
        Failed,  // the store did not take it: busy, disk trouble (write: StoreError)
    };
    Outcome outcome = Outcome::Written;
    std::string message{}; // why, when not written
};

// A key for a lock, in clear: the store keeps only its verifier.
struct NewKey
{
    KeyRole role;
    std::string key;
};

// A change to a lock's identity and cells; fields left empty keep their value.
struct LockUpdate
{
    std::optional<std::string> serialNumber{};
    std::optional<std::string> specialId{};
    std::optional<std::string> dataPartition{};
    std::optional<std::int32_t> counter{};
    std::optional<std::int32_t> timer{};
    std::optional<std::int32_t> ntUser{};
    std::optional<std::int32_t> ntUserMax{};
};

// A lock to add along with its keys.
struct NewLock
{
    Lock lock; // its slot is ignored: a new lock gets a new one
    std::vector<NewKey> keys;
};

// What a restore changed, or would change.
struct RestoreChanges
{
    std::vector<Lock> before;               // the store's locks, slot order
    std::vector<Lock> after;                // the backup's locks, slot order
    std::vector<std::int64_t> keysReplaced; // slots whose key verifiers differ between the two
};

// One connection to a store. An object is used by one thread at a time; threads and processes that
// share a store each open their own. Its three jobs are apart, each in a source of its own: the
// emulated hardware (LockStore.cpp), provisioning (LockProvisioning.cpp) and copies (StoreBackup.cpp);
// the tables, a new store's default locks and upgrades are in StoreFormat.cpp.
class LockStore
{
public:
    // Opening a store (LockStore.cpp, StoreFormat.cpp)

    // The store location: $YELK_LOCK_STORE when set, else $XDG_DATA_HOME/yelk-sarnet/locks.db,
    // else ~/.local/share/yelk-sarnet/locks.db.
    static std::filesystem::path defaultPath();

    enum class Open
    {
        CreateIfMissing,      // with the default locks
        CreateEmptyIfMissing, // with no lock, for a store that serves the network
        MustExist
    };
    // A missing store is created (folders included) as mode says; MustExist throws instead.
    explicit LockStore(const std::filesystem::path& path, Open mode = Open::CreateIfMissing);
    ~LockStore();
    LockStore(const LockStore&) = delete;
    LockStore& operator=(const LockStore&) = delete;

    const std::filesystem::path& path() const;
    // Whether opening made the store's tables (and default locks, as the mode said): the store had
    // none, being new or left without them by a creation cut short.
    bool createdTables() const;

    // For a program that keeps its store open for long: the store file, its log or its shared memory
    // when one was removed or replaced since this connection opened them (by hand: no program of ours
    // does), or the store's path while closed. The connection then works on files no other program
    // reads, and must be closed and opened again.
    std::optional<std::filesystem::path> movedFile();
    // Drops the connection without folding its log into the store: after movedFile that log is no
    // longer the store's, and folding it in would undo what others wrote since. Calls fail with
    // StoreError until reopen().
    void close() noexcept;
    // Opens the store again (it must exist). SQLite shares one shared memory among the connections of
    // a process to a store, so close every connection of the process to it before reopening any.
    void reopen();

    // The emulated hardware, for the components and the lock server (LockStore.cpp)

    std::vector<Lock> locks() const; // slot order
    // Changes whenever another connection, of this program or another, commits a change to the store;
    // unchanged by this connection's own writes. Read it before the locks it is to vouch for.
    std::int64_t dataVersion() const;
    std::optional<Lock> lock(std::int64_t slot) const;
    // One cell of the lock in slot, and whether the lock is attached; none when the slot holds no lock.
    // Reads that cell alone, not the whole row.
    std::optional<CellRead> readCell(std::int64_t slot, ReadableCell cell) const;
    // The first attached lock of the model (and interface, when given) whose slot is above after.
    std::optional<Lock> firstAttached(Model model, std::optional<Interface> interface = std::nullopt,
                                      std::int64_t after = 0) const;

    // Which of roles key opens on the lock, the first that matches in the order given; none if none does.
    std::optional<KeyRole> matchKey(std::int64_t slot, std::string_view key,
                                    std::span<const KeyRole> roles) const;
    std::optional<auth::Verifier> verifier(std::int64_t slot, KeyRole role) const;
    // The salt new keys take: that of the store's oldest key verifier; none while it has no key.
    // Keys set before the store gave all its keys one salt kept salts of their own.
    std::optional<std::vector<std::uint8_t>> keySalt() const;
    // How many digits the lock's key of role has; none when it has no such key, or when the key
    // was set before the store kept lengths.
    std::optional<int> keyDigits(std::int64_t slot, KeyRole role) const;

    // Writes one cell of an attached lock. Throws LockError for a detached or unknown lock, a text
    // over capacity, a network user count outside 0..ntUserMax.
    void write(std::int64_t slot, Cell cell, const CellValue& value);
    // Group commit, for a server that gathers the writes of many clients: the writes in order, in one
    // transaction and so with one sync of the disk. Each lands whole or not at all, and one refused or
    // failed leaves the others standing; those written are on disk when the call returns. When the
    // transaction itself fails, none is written. Never throws: every write gets its result.
    std::vector<WriteResult> writeAll(std::span<const CellWrite> writes);

    // Provisioning, for the admin tool (LockProvisioning.cpp). Each is one transaction.

    std::int64_t addLock(const Lock& lock, std::span<const NewKey> keys);
    void removeLock(std::int64_t slot);
    void setAttached(std::int64_t slot, bool attached);
    // Changes the given fields and replaces the given keys in one transaction.
    void updateLock(std::int64_t slot, const LockUpdate& update, std::span<const NewKey> keys = {});
    void setKey(std::int64_t slot, const NewKey& key);
    // Import: replaces the identity, cells and attachment of each lock of changed (in its slot, and of
    // the same model and interface) and adds each of added, in one transaction. The added locks' slots.
    std::vector<std::int64_t> provision(std::span<const Lock> changed, std::span<const NewLock> added);

    // Copies, for the admin tool (StoreBackup.cpp)

    // A consistent copy of the whole store, key verifiers included, written into file (an existing
    // empty file, which the caller names and places) through SQLite's online backup, while others
    // go on reading and writing.
    void backup(const std::filesystem::path& file) const;
    // Replaces every lock and key verifier with those of backup, a copy made by backup(), in one
    // transaction: other connections see the old locks or the restored ones, never a mix, and slots
    // used in either are never given out again. backup is only read, through SQLite, read-only and
    // as a finished file, and not a byte of it changes. A file that is not a lock store of this
    // format, is damaged, is in use (its log holds changes), or holds a row the store would not take
    // from add (LockRules.h) is refused with a StoreError naming the table, slot and column, and
    // nothing changes. With apply false nothing changes either; the result says what would.
    RestoreChanges restore(const std::filesystem::path& backup, bool apply);

private:
    struct Impl;
    Impl& impl() const;

    std::filesystem::path m_path;
    std::unique_ptr<Impl> m_impl;
};

// The default locks a new store starts with open with the console's built-in keys.
namespace defaults = locks::defaults;

} // namespace yelk::store

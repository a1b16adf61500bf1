#pragma once

#include "store/LockRules.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace yelk::store {

// What a backup holds, every row checked as the store checks what it takes.
struct BackupContents
{
    std::vector<Lock> locks; // slot order
    std::vector<StoredKey> keys;
    std::int64_t slotSequence = 0; // the highest slot the backup's store ever gave out
};

// A backup opened for restore, read-only and as a finished file (SQLite's immutable mode): no lock is
// taken, no log or shared memory is read or made, and not a byte of it or beside it changes. A backup
// whose log holds changes not yet in it is in use, or its writer stopped midway: it is refused.
// Failures are StoreErrors naming the file and, for a row, its table, slot and column.
class BackupReader
{
public:
    explicit BackupReader(const std::filesystem::path& file);
    ~BackupReader();
    BackupReader(const BackupReader&) = delete;
    BackupReader& operator=(const BackupReader&) = delete;

    // The format number (PRAGMA user_version); 0 for a database that is no lock store.
    int version();
    // Throws unless SQLite's integrity check passes.
    void checkWhole();
    // Every lock and key verifier of a backup of the format given, after its tables are checked to be
    // tables with the columns of that format.
    BackupContents contents(int version);

private:
    using Row = std::vector<SqlValue>;
    // Every row of sql, each value as SQLite holds it.
    std::vector<Row> rows(const std::string& sql) const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void refuse(const std::string& what) const;

    std::filesystem::path m_file;
    sqlite3* m_db = nullptr;
};

} // namespace yelk::store

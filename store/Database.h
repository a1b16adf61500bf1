#pragma once

#include "store/FolderWatch.h"
#include "store/LockRules.h"
#include "store/Statements.h"
#include "store/WalIndexHeader.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over one SQLite connection: opening with the store's durability settings,
// prepared statements kept for the life of the connection, and failures as StoreError.
namespace yelk::store {

class Database;

// A result column as SQLite holds it: its type kept, so a text is never read as the number 0.
SqlValue columnValue(sqlite3_stmt* statement, int column);

// Which file a path named when it was seen: a file removed and made again is another file.
struct FileIdentity
{
    dev_t device;
    ino_t inode;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One run of a prepared statement: bind, step, read columns. The statement is reset when the
// query ends, so it is ready for the next use.
class Query
{
public:
    Query(Database& database, sqlite3_stmt* statement) : m_database(database), m_statement(statement) {}
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameters count from 1, as in SQL.
    Query& bind(int index, std::int64_t value);
    Query& bind(int index, std::string_view text);
    Query& bind(int index, std::span<const std::uint8_t> blob);
    Query& bindNull(int index);

    // True when a row is ready; false when the statement is done.
    bool step();

    std::int64_t integer(int column) const;
    bool isNull(int column) const;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;
    // The value with the type SQLite holds it in, for rows that must be checked before they are used.
    SqlValue value(int column) const;

private:
    Database& m_database;
    sqlite3_stmt* m_statement;
};

class Database
{
public:
    // Opens the database at path (creating the file, 0600, and its missing folders, 0700, when
    // create is set), in WAL mode with full sync, a checkpoint every walCheckpointPages and a busy
    // wait of busyTimeoutMs.
    Database(const std::filesystem::path& path, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static constexpr int busyTimeoutMs = 3000;
    // The WAL starts over after a checkpoint once it holds this many pages (SQLite's default is
    // 1000). Until it first starts over, every commit grows the file, and the sync of a grown file
    // waits for a journal commit of the file system besides: about twice the sync of a commit that
    // writes over the log's old pages. A commit of a few pages reaches that steady state within
    // a hundred commits instead of a thousand, for the price of a checkpoint every hundred (1-3 % on
    // commits made one at a time).
    static constexpr int walCheckpointPages = 100;

    // The statement is prepared on first use and kept for the life of the connection.
    Query query(Statement statement);
    // Runs SQL text without keeping it (schema creation).
    void execute(const char* sql);
    std::int64_t changes() const;
    std::int64_t lastInsertId() const;
    // SQLite's data version of the store: changes whenever another connection commits. Asked before
    // every batch of a server's requests, so it is read again only when the WAL index says a commit
    // was made since it was last read.
    std::int64_t dataVersion();

    void begin();
    void commit();
    // Leaves the open transaction, if SQLite has not already rolled it back itself.
    void rollback() noexcept;
    // Whether a transaction is open: SQLite rolls a transaction back by itself after some failures.
    bool inTransaction() const;

    // Throws the StoreError for an SQLite result code: a clear "busy" message for a store held
    // by someone else beyond the wait, else context and SQLite's own message.
    [[noreturn]] void fail(int resultCode, std::string_view context) const;
    // SQLite's message for the connection's last failure.
    std::string lastError() const;

    // Copies the whole database into file, an existing empty file, with SQLite's online backup: in
    // one read transaction, so the copy is the database as of one moment while other connections
    // go on reading and writing.
    void backupTo(const std::filesystem::path& file);

    const std::filesystem::path& path() const { return m_path; }

    // The store file, its write-ahead log or its shared memory, when it was removed or replaced
    // since this connection first saw it: the connection then works on files no other program sees.
    std::optional<std::filesystem::path> movedFile();
    // Closing will not copy this connection's log into the store file: the log is no longer the
    // store's, and copying it would undo what others wrote since.
    void abandonLog() noexcept;

private:
    struct TrackedFile
    {
        std::filesystem::path path;
        std::optional<FileIdentity> identity{}; // once seen; a log appears with the first write
    };

    void close() noexcept;

    std::filesystem::path m_path;
    std::array<TrackedFile, 3> m_files;
    FolderWatch m_folderWatch; // made before the files are first looked at, so no change is missed
    bool m_filesSeen = false;
    std::optional<std::filesystem::path> m_moved; // once moved, always moved
    sqlite3* m_db = nullptr;
    WalIndexHeader m_walIndex;
    std::optional<WalIndexHeader::Copy> m_versionReadAt; // the header before the version was last read
    std::int64_t m_dataVersion = 0;
    std::array<sqlite3_stmt*, statementCount> m_statements{};
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_rollback = nullptr;
};

// BEGIN IMMEDIATE on construction, so the write lock is taken up front (waiting while busy) and
// two writers never deadlock upgrading a read; rolled back unless committed.
class Transaction
{
public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& m_database;
    bool m_committed = false;
};

} // namespace yelk::store

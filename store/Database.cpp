#include "store/Database.h"

#include "store/LockStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yelk::store {

namespace {

// Returns a copy, because a later strerror call may overwrite the text it points to.
std::string systemError(int error)
{
    return std::strerror(error);
}

// Folders are private to the user: the store describes the user's locks.
void createFolders(const std::filesystem::path& folder)
{
    // Ends the recursion, which makes parents first: for /a/b/c with only /a present it stops at
    // /a, then makes /a/b and /a/b/c. A relative path ends at the empty parent. Folders already
    // there keep their mode.
    if (folder.empty() || std::filesystem::exists(folder))
        return;
    createFolders(folder.parent_path());
    // EEXIST is no failure: another program may make the folder between the test above and this
    // call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw StoreError("Cannot create the folder " + folder.string() + ": " + systemError(errno));
}

// SQLite counts every allocation under a process-wide mutex, for statistics and a heap limit that
// nothing here uses; without the count a group of writes costs the writing thread about a fifth
// less. The setting only takes before SQLite's first use in the process; later it is refused and
// the count stays, which changes nothing else.
void skipAllocationCounts()
{
    static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(once);
}

// Puts a new, empty database file in write-ahead-log mode; an empty string when it worked.
std::string switchToWal(const std::string& file)
{
    sqlite3* db = nullptr;
    // No create flag: the caller has already made the file with its private mode.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::string error = rc == SQLITE_OK ? "" : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The journal mode is recorded in the file, so it outlasts this connection. As the last one to
    // close, it also removes its log, which leaves a single file to link. The error text is copied
    // above because it belongs to the handle.
    sqlite3_close_v2(db);
    return error;
}

// A new store is made under a temporary name, mode 0600 (SQLite gives its -wal and -shm files the
// same mode), already in write-ahead-log mode, and linked into place only if no store is there by
// then. Programs starting at once may otherwise each find the empty file and try to switch it to
// the log; SQLite refuses one of two such upgrades at once without waiting, to avoid a deadlock.
// A process's POSIX locks on a file all go when it closes any descriptor of that file, so this never
// opens a store that exists: SQLite would lose the locks of every connection to it in this process,
// and another program would then take itself for the store's last user and delete the log.
void createMissingFile(const std::filesystem::path& path)
{
    if (::access(path.c_str(), F_OK) == 0)
        return;
    // The temporary file sits beside the store because link cannot cross file systems. mkostemp
    // writes the final name over the six X's in this string.
    std::string temporary = path.string() + ".new-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw StoreError("Cannot create the lock store " + path.string() + ": " + systemError(errno));
    ::close(fd);
    const std::string walError = switchToWal(temporary);
    // link fails when path exists, where a rename would replace the store another program has just
    // made. After a failed switch nothing is linked, and 0 keeps the link test below quiet.
    const int linked = walError.empty() ? ::link(temporary.c_str(), path.c_str()) : 0;
    // Saved at once, because unlink may change errno.
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!walError.empty())
        throw StoreError("Cannot create the lock store " + path.string() + ": " + walError);
    // EEXIST means another program put its store there first; that one is then used.
    if (linked != 0 && linkError != EEXIST)
        throw StoreError("Cannot create the lock store " + path.string() + ": " + systemError(linkError));
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // Inode numbers repeat across file systems, so the device belongs to the identity.
    return FileIdentity{info.st_dev, info.st_ino};
}

// A step of a statement that returns no rows; the statement is left reset.
int runOnce(sqlite3_stmt* statement)
{
    // The step's code is the one to keep; the reset makes the statement ready for its next run.
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc;
}

} // namespace

SqlValue columnValue(sqlite3_stmt* statement, int column)
{
    // The type is asked before any value is read, because SQLite's reading functions may convert
    // the column and change the answer.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return std::int64_t(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The length comes from SQLite rather than from a terminating zero, so a text with a zero
        // byte inside keeps its full length and can be judged as stored.
        return std::string(data, data + sqlite3_column_bytes(statement, column));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        // SQLite returns a null pointer for a blob of length zero. It becomes an empty Blob here
        // and so stays distinct from NULL, which is std::monostate.
        return Blob{data ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(statement, column))
                         : std::vector<std::uint8_t>()};
    }
    default:
        return std::monostate{};
    }
}

Query::~Query()
{
    // The reset ends the run and any read it holds open. Clearing the bindings then drops the
    // pointers to the caller's memory and keeps old values out of the next run.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

Query& Query::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

Query& Query::bind(int index, std::string_view text)
{
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's text must stay
    // alive and unchanged until the Query ends.
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
}

Query& Query::bind(int index, std::span<const std::uint8_t> blob)
{
    // As with text, the bytes must outlive the Query. A null data pointer binds NULL, whatever the
    // size.
    sqlite3_bind_blob(m_statement, index, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    return *this;
}

Query& Query::bindNull(int index)
{
    sqlite3_bind_null(m_statement, index);
    return *this;
}

bool Query::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_database.fail(rc, "The lock store could not carry out a request");
}

std::int64_t Query::integer(int column) const
{
    // NULL reads as 0 here and other types are converted; isNull or value tells them apart.
    return sqlite3_column_int64(m_statement, column);
}

bool Query::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::string Query::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // NULL and an empty text both come out as an empty string, so ask isNull where the difference
    // counts.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
}

std::vector<std::uint8_t> Query::blob(int column) const
{
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
    return data ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(m_statement, column))
                : std::vector<std::uint8_t>();
}

SqlValue Query::value(int column) const
{
    return columnValue(m_statement, column);
}

Database::Database(const std::filesystem::path& path, bool create)
    : m_path(path), m_files{{TrackedFile{path}, TrackedFile{path.string() + "-wal"},
                             TrackedFile{path.string() + "-shm"}}},
      m_folderWatch(path.parent_path())
{
    skipAllocationCounts();
    if (create) {
        createFolders(path.parent_path());
        createMissingFile(path);
    }
    const std::string context = "Cannot open the lock store " + path.string();
    const auto check = [&](int rc) {
        if (rc != SQLITE_OK)
            fail(rc, context);
    };
    try {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
        check(sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr));
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
        std::string journalMode;
        check(sqlite3_exec(
            m_db, "PRAGMA journal_mode=WAL",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &journalMode, nullptr));
        if (journalMode != "wal")
            throw StoreError(context + ": the store cannot use write-ahead logging");
        const std::string settings =
            "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=" +
            std::to_string(walCheckpointPages);
        check(sqlite3_exec(m_db, settings.c_str(), nullptr, nullptr, nullptr));
        check(sqlite3_prepare_v3(m_db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &m_begin, nullptr));
        check(sqlite3_prepare_v3(m_db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &m_commit, nullptr));
        check(sqlite3_prepare_v3(m_db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &m_rollback, nullptr));
        movedFile();
    } catch (...) {
        close();
        throw;
    }
}

Database::~Database()
{
    close();
}

void Database::close() noexcept
{
    for (sqlite3_stmt*& statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    for (sqlite3_stmt** statement : {&m_begin, &m_commit, &m_rollback}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    m_walIndex = {}; // SQLite unmaps it with the connection
    m_versionReadAt.reset();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

std::optional<std::filesystem::path> Database::movedFile()
{
    // Asked before every batch of a server's requests: the files are looked at only when names in
    // their folder changed.
    if (m_moved || (m_filesSeen && !m_folderWatch.changedSinceAsked()))
        return m_moved;
    m_filesSeen = true;
    for (TrackedFile& file : m_files) {
        const auto now = identityOf(file.path);
        // A file not seen before has its identity recorded, so a log that appears late does not
        // count as moved. A recorded file that is now missing gives nullopt, which differs from
        // its identity just as a new inode does.
        if (!file.identity)
            file.identity = now;
        else if (now != file.identity) {
            m_moved = file.path;
            break;
        }
    }
    return m_moved;
}

void Database::abandonLog() noexcept
{
    // Has to be set before the connection closes; the connection itself stays usable.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Query Database::query(Statement statement)
{
    // A reference into the array, so the prepared statement is stored for the next call. Two Query
    // objects for the same Statement would share one cursor and one set of bindings, so the first
    // must end before the second starts.
    sqlite3_stmt*& prepared = m_statements.at(static_cast<std::size_t>(statement));
    if (!prepared) {
        if (const int rc =
                sqlite3_prepare_v3(m_db, sqlOf(statement), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr))
            fail(rc, "The lock store could not prepare a request");
    }
    return Query(*this, prepared);
}

void Database::execute(const char* sql)
{
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fail(rc, "The lock store could not carry out a request");
}

std::int64_t Database::changes() const
{
    // Counts the rows of the latest INSERT, UPDATE or DELETE, so it must be read before another
    // one runs.
    return sqlite3_changes64(m_db);
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

std::int64_t Database::dataVersion()
{
    // The header is read before the version: a commit between the two shows as a changed header next
    // time, which reads the version again.
    const std::optional<WalIndexHeader::Copy> header = m_walIndex.read();
    if (header && header == m_versionReadAt)
        return m_dataVersion;
    Query version = query(Statement::ReadDataVersion);
    version.step();
    m_dataVersion = version.integer(0);
    m_versionReadAt = header;
    if (!m_walIndex.attached())
        m_walIndex.attach(m_db);
    return m_dataVersion;
}

void Database::begin()
{
    if (const int rc = runOnce(m_begin); rc != SQLITE_DONE)
        fail(rc, "Cannot start a change to the lock store");
}

void Database::commit()
{
    // A commit that fails as busy leaves the transaction open; the Transaction object then rolls
    // it back.
    if (const int rc = runOnce(m_commit); rc != SQLITE_DONE)
        fail(rc, "Cannot complete a change to the lock store");
}

void Database::rollback() noexcept
{
    if (inTransaction())
        runOnce(m_rollback);
}

bool Database::inTransaction() const
{
    // SQLite turns autocommit off while a transaction is open, hence the negation.
    return !sqlite3_get_autocommit(m_db);
}

void Database::fail(int resultCode, std::string_view context) const
{
    // The low byte of an extended code is its primary code: 517, a busy snapshot, gives 517 & 255
    // = 5, which is SQLITE_BUSY.
    const int primary = resultCode & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw StoreError("The lock store " + m_path.string() +
                         " is busy: another program has held it for more than " +
                         std::to_string(busyTimeoutMs / 1000) + " seconds. Try again later.");
    // The connection's message is used only if it still describes this code; otherwise, or without
    // a connection, the code's general text stands in.
    const char* detail =
        m_db && sqlite3_errcode(m_db) == resultCode ? sqlite3_errmsg(m_db) : sqlite3_errstr(resultCode);
    throw StoreError(std::string(context) + ": " + detail);
}

std::string Database::lastError() const
{
    return sqlite3_errmsg(m_db);
}

void Database::backupTo(const std::filesystem::path& file)
{
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        if (sqlite3_backup* backup = sqlite3_backup_init(copy, "main", m_db, "main")) {
            sqlite3_backup_step(backup, -1); // all pages in one step: one read transaction
            rc = sqlite3_backup_finish(backup);
        } else {
            // When the backup cannot start, SQLite leaves the error on the destination connection.
            rc = sqlite3_errcode(copy);
        }
    }
    // Copied before the close, since the text belongs to that handle. fail cannot supply it,
    // because it looks only at the store's own connection.
    const std::string detail = copy && rc != SQLITE_OK ? sqlite3_errmsg(copy) : "";
    sqlite3_close_v2(copy);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || detail.empty())
            fail(rc, "Cannot copy the lock store to " + file.string());
        throw StoreError("Cannot copy the lock store to " + file.string() + ": " + detail);
    }
}

Transaction::Transaction(Database& database) : m_database(database)
{
    // If this throws, no Transaction exists and its destructor does not run, so there is no
    // rollback of a transaction that did not start.
    m_database.begin();
}

Transaction::~Transaction()
{
    if (!m_committed)
        m_database.rollback();
}

void Transaction::commit()
{
    m_database.commit();
    // Set after the commit has succeeded, so a commit that throws still ends in the destructor's
    // rollback.
    m_committed = true;
}

} // namespace yelk::store

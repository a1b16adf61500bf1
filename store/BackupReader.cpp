/*
 * Reads a finished backup of the lock store into checked Lock and StoredKey values. The
 * constructor turns away a file whose log still holds data, then opens the rest by a read-only
 * URI. The other public methods run their SQL through rows, which copies the values out and
 * finalizes the statement before it returns. contents picks the key columns by the format number,
 * the one version reads, checks the schema first, then the locks, then the keys against those
 * locks. The first row that does not fit ends the read with a StoreError.
 */
#include "store/BackupReader.h"

#include "store/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <system_error>

namespace yelk::store {

namespace {

namespace fs = std::filesystem;

// A file URI for path, every byte outside the unreserved set percent-encoded, so that no name is read
// as a query or fragment.
std::string fileUri(const fs::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path.string()) {
        // isalnum takes no negative values and the shift below needs the plain byte, so a char
        // above 0x7F must become unsigned first. A '?' is byte 0x3F: 0x3F >> 4 is 3 and 0x3F & 0xF
        // is 15, which gives "%3F".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri += c;
        else
            uri += {'%', hex[byte >> 4], hex[byte & 0xF]};
    }
    // A '?' in the path is already encoded, so this one starts the query part.
    return uri + "?mode=ro&immutable=1";
}

// Where a row is, for messages: "table locks, slot 3".
std::string rowName(const char* table, const SqlValue& slot)
{
    return std::string("table ") + table + ", slot " + describe(slot);
}

} // namespace

BackupReader::BackupReader(const fs::path& file) : m_file(file)
{
    // This test must come before the open: in immutable mode SQLite ignores the log, and its
    // changes would be missing from the restore without notice. A log that does not exist sets
    // error and an empty one has size 0; both let the file through.
    const fs::path log = file.string() + "-wal";
    std::error_code error;
    if (const auto size = fs::file_size(log, error); !error && size > 0)
        throw StoreError(file.string() + " has changes in " + log.string() +
                         " that are not in it yet: a program is using it, or stopped while writing it. "
                         "Restore reads only a finished backup; make the backup again");
    const std::string uri = fileUri(file);
    if (const int rc = sqlite3_open_v2(uri.c_str(), &m_db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        rc != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails, and its message belongs to that
        // handle, so the text is copied before the close. Without a handle only the code's general
        // text is left.
        const std::string detail = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw StoreError("Cannot read " + file.string() + ": " + detail);
    }
}

BackupReader::~BackupReader()
{
    sqlite3_close_v2(m_db);
}

void BackupReader::fail(const std::string& what) const
{
    throw StoreError("Cannot read " + m_file.string() + ": " + what);
}

std::vector<BackupReader::Row> BackupReader::rows(const std::string& sql) const
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(sqlite3_errmsg(m_db));
    }
    std::vector<Row> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        Row& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            row.push_back(columnValue(statement, column));
    }
    // Both orders matter: the message is copied before finalize can change the connection's error
    // state, and the statement is finalized before fail throws, or it would leak. Rows read before
    // an error are dropped.
    const std::string detail = rc == SQLITE_DONE ? "" : sqlite3_errmsg(m_db);
    sqlite3_finalize(statement);
    if (!detail.empty())
        fail(detail);
    return rows;
}

// For content that SQLite can read but the store cannot take; fail reports errors from SQLite
// itself.
void BackupReader::refuse(const std::string& what) const
{
    throw StoreError(m_file.string() + " cannot be restored: " + what);
}

int BackupReader::version()
{
    const auto found = rows("PRAGMA user_version");
    // SQLite keeps this number as a 32-bit integer, so the narrowing below loses nothing.
    const auto* version = found.empty() ? nullptr : std::get_if<std::int64_t>(&found.front().front());
    return version ? static_cast<int>(*version) : 0;
}

void BackupReader::checkWhole()
{
    // The argument 1 stops the check at the first problem, so the first row is either "ok" or the
    // text for the message.
    const auto found = rows("PRAGMA integrity_check(1)");
    const auto* result = found.empty() ? nullptr : std::get_if<std::string>(&found.front().front());
    if (!result || *result != "ok")
        throw StoreError(m_file.string() + " is damaged: " + (result ? *result : "no integrity check"));
}

BackupContents BackupReader::contents(int version)
{
    // The two tables must be tables (not views) with the columns of the format: what is read is then
    // the rows themselves, and each is checked below.
    std::map<std::string, std::string> kinds;
    for (const Row& row : rows("SELECT name, type FROM sqlite_master")) {
        if (const auto* name = std::get_if<std::string>(&row[0]);
            name && std::holds_alternative<std::string>(row[1]))
            kinds[*name] = std::get<std::string>(row[1]);
    }
    const auto requireTable = [&](const char* table, std::span<const char* const> columns) {
        // contains must be asked first, because kinds[table] would add an empty entry for a
        // missing name.
        if (!kinds.contains(table))
            refuse(std::string("it has no table ") + table);
        if (kinds[table] != "table")
            refuse(std::string(table) + " is a " + kinds[table] + ", not a table");
        std::set<std::string> present;
        for (const Row& row : rows(std::string("SELECT name FROM pragma_table_info('") + table + "')")) {
            if (const auto* name = std::get_if<std::string>(&row[0]))
                present.insert(*name);
        }
        // Extra columns are accepted, since the queries below name the columns they want.
        for (const char* column : columns) {
            if (!present.contains(column))
                refuse(std::string("table ") + table + " has no column " + column);
        }
    };
    // Below version 2 the last entry of keyColumns is left out, so that column must stay last in
    // the list.
    const std::span<const char* const> keyColumnsOfVersion(keyColumns.data(),
                                                           keyColumns.size() - (version >= 2 ? 0 : 1));
    requireTable("locks", lockColumns);
    requireTable("lock_keys", keyColumnsOfVersion);

    const auto select = [](std::span<const char* const> columns, const char* table) {
        std::string sql = "SELECT ";
        // Columns a and b of locks give "SELECT a, b FROM locks ORDER BY slot". The test for the
        // last column compares pointers, so a list must not hold the same literal twice.
        for (const char* column : columns)
            sql += std::string(column) + (column == columns.back() ? " FROM " : ", ");
        return sql + table + " ORDER BY slot";
    };

    BackupContents contents;
    std::map<std::int64_t, Model> models;
    for (const Row& row : rows(select(lockColumns, "locks"))) {
        // The messages take row[0] for the slot, so the slot must stay first in both column lists.
        try {
            contents.locks.push_back(lockFromRow(row));
        } catch (const FieldError& error) {
            refuse(rowName("locks", row[0]) + ", column " + error.column() + ": " + error.what());
        }
        const Lock& lock = contents.locks.back();
        // models serves the key checks below, which is why the locks are read first.
        if (!models.emplace(lock.slot, lock.model).second)
            refuse(rowName("locks", row[0]) + ": the slot appears twice");
        contents.slotSequence = std::max(contents.slotSequence, lock.slot);
    }
    std::set<std::pair<std::int64_t, KeyRole>> roles;
    for (const Row& row : rows(select(keyColumnsOfVersion, "lock_keys"))) {
        StoredKey key;
        try {
            key = keyFromRow(row);
        } catch (const FieldError& error) {
            refuse(rowName("lock_keys", row[0]) + ", column " + error.column() + ": " + error.what());
        }
        const std::string where =
            rowName("lock_keys", row[0]) + ", role " + std::string(locks::roleName(key.role));
        const auto model = models.find(key.slot);
        // This test must precede the role check, which reads the lock's model through the
        // iterator.
        if (model == models.end())
            refuse(where + ": the backup has no lock in that slot");
        const auto ownRoles = locks::rolesOf(model->second);
        if (std::ranges::find(ownRoles, key.role) == ownRoles.end())
            refuse(where + ": a " + std::string(locks::modelName(model->second)) + " lock has no such key");
        // Slot 3 may appear with two different roles, but not twice with the same one.
        if (!roles.emplace(key.slot, key.role).second)
            refuse(where + ": the key appears twice");
        contents.keys.push_back(std::move(key));
    }
    // SQLite makes this table only when some table uses AUTOINCREMENT; without it the highest slot
    // read stands.
    if (kinds.contains("sqlite_sequence")) {
        for (const Row& row : rows("SELECT name, seq FROM sqlite_sequence WHERE name = 'locks'")) {
            const auto* seq = std::get_if<std::int64_t>(&row[1]);
            if (!seq || *seq < 0 || *seq > maxSlot)
                refuse("table sqlite_sequence, row locks, column seq: holds " + describe(row[1]) +
                       ", where a whole number from 0 to " + std::to_string(maxSlot) + " belongs");
            // Locks in slots 1 and 4 with a seq of 7 give 7, which keeps the slots of deleted
            // locks counted; with a seq of 2 the result stays 4.
            contents.slotSequence = std::max(contents.slotSequence, *seq);
        }
    }
    return contents;
}

} // namespace yelk::store

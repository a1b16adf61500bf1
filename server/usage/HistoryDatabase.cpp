/*
 * Wraps one SQLite connection to the usage history. The constructor opens the file and, for a
 * writer, checks it and applies the schema; afterwards query() hands out cached prepared
 * statements and HistoryTransaction groups their effects. A Query owns nothing: it points at the
 * cached statement, so taking the same Statement again resets the one handed out before. Failing
 * to open, prepare, step or execute throws HistoryError.
 */
#include "server/usage/HistoryDatabase.h"

#include <sqlite3.h>

namespace yelk::server::usage {

std::int64_t millisecondsOf(HistoryTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

HistoryTime timeOf(std::int64_t milliseconds)
{
    return HistoryTime(
        std::chrono::duration_cast<HistoryTime::duration>(std::chrono::milliseconds(milliseconds)));
}

std::int64_t minuteOf(HistoryTime time)
{
    // floor rounds down before the epoch as well: 119 seconds gives minute 1 and -1 second gives
    // minute -1, where duration_cast would give 0.
    return std::chrono::floor<std::chrono::minutes>(time).time_since_epoch().count();
}

HistoryTime minuteStart(std::int64_t minute)
{
    return HistoryTime(std::chrono::duration_cast<HistoryTime::duration>(std::chrono::minutes(minute)));
}

namespace {

constexpr int historyFormat = 1;
// Readers (a report) and the writer share the file; a busy file is waited for this long.
constexpr int busyTimeoutMs = 2000;

} // namespace

HistoryDatabase::HistoryDatabase(const std::filesystem::path& path, Mode mode) : m_path(path)
{
    // Without the CREATE flag a reader fails on a missing file instead of making an empty one.
    const int flags = mode == Mode::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
    // the same time.
    if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and must be
        // closed; it is null only when SQLite could not allocate it.
        const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw HistoryError("cannot open the usage history " + path.string() + ": " + why);
    }
    try {
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
        if (mode == Mode::Read)
            return;
        // A crash loses at most what was not committed yet, never the file's integrity; NORMAL
        // under WAL may lose the last commits at a power cut, which a history can afford.
        execute("PRAGMA journal_mode = WAL");
        execute("PRAGMA synchronous = NORMAL");
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK)
            fail("cannot check it");
        // quick_check answers with the single row "ok" for a sound file, otherwise with a
        // description of the damage.
        const bool stepped = sqlite3_step(check) == SQLITE_ROW;
        const std::string verdict =
            stepped ? reinterpret_cast<const char*>(sqlite3_column_text(check, 0)) : sqlite3_errmsg(m_db);
        // The verdict was copied first because the column text belongs to the statement and dies
        // with it.
        sqlite3_finalize(check);
        if (verdict != "ok")
            throw HistoryError("the usage history " + path.string() + " is damaged: " + verdict);
        // Runs at every Write open, and only after the check, so a damaged file is refused before
        // its schema is touched.
        execute(schemaSql);
        execute(("PRAGMA user_version = " + std::to_string(historyFormat)).c_str());
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        sqlite3_close(m_db);
        throw;
    }
}

HistoryDatabase::~HistoryDatabase()
{
    // Statements go first, because sqlite3_close refuses a connection that still has some. Slots
    // never prepared are null, which sqlite3_finalize ignores.
    for (sqlite3_stmt* statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

void HistoryDatabase::fail(std::string_view what) const
{
    // sqlite3_errmsg describes the latest call on the connection, so call this before any other
    // SQLite call.
    throw HistoryError("usage history " + m_path.string() + ": " + std::string(what) + ": " +
                       sqlite3_errmsg(m_db));
}

void HistoryDatabase::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw HistoryError("usage history " + m_path.string() + ": " + why);
    }
}

HistoryDatabase::Query HistoryDatabase::query(Statement statement)
{
    // A reference into the cache, so that preparing below fills the slot for later calls.
    sqlite3_stmt*& prepared = m_statements[static_cast<std::size_t>(statement)];
    if (!prepared) {
        if (sqlite3_prepare_v3(m_db, sqlOf(statement), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
            SQLITE_OK)
            fail("cannot prepare a statement");
    } else {
        sqlite3_reset(prepared);
        // Bindings survive a reset; without this a parameter left unbound would keep the value of
        // the previous use.
        sqlite3_clear_bindings(prepared);
    }
    return {*this, prepared};
}

HistoryDatabase::Query& HistoryDatabase::Query::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

HistoryDatabase::Query& HistoryDatabase::Query::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not last until
    // step().
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

HistoryDatabase::Query& HistoryDatabase::Query::bind(int index, std::optional<std::int64_t> value)
{
    if (value)
        return bind(index, *value);
    sqlite3_bind_null(m_statement, index);
    return *this;
}

bool HistoryDatabase::Query::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    m_database.fail("a statement failed");
}

void HistoryDatabase::Query::run()
{
    while (step()) {
    }
}

std::int64_t HistoryDatabase::Query::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::optional<std::int64_t> HistoryDatabase::Query::optionalInteger(int column) const
{
    // sqlite3_column_int64 returns 0 for NULL, so the type is asked first to tell NULL from a
    // stored 0.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

std::string HistoryDatabase::Query::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
}

HistoryTransaction::~HistoryTransaction()
{
    if (!m_done) {
        try {
            m_database.execute("ROLLBACK");
        } catch (const HistoryError&) {
            // Nothing more to undo.
        }
    }
}

void HistoryTransaction::commit()
{
    // m_done is set only after COMMIT succeeds; if it throws, the destructor still tries to roll
    // back.
    m_database.execute("COMMIT");
    m_done = true;
}

} // namespace yelk::server::usage

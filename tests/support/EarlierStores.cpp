/*
 * Edits an existing lock store directly through SQLite, beneath the store's own classes, to give
 * tests the contents that older stores had. Each function opens a short-lived Connection, which
 * turns SQLite errors into exceptions and closes the database when it goes out of scope.
 */
#include "EarlierStores.h"

#include "auth/Scram.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace yelk::test {

namespace {

class Connection
{
public:
    explicit Connection(const std::filesystem::path& store)
    {
        // Without the CREATE flag a wrong path is an error instead of a new, empty database.
        if (sqlite3_open_v2(store.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("cannot open");
        sqlite3_busy_timeout(m_db, 3000);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void execute(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }
    sqlite3* handle() { return m_db; }
    [[noreturn]] void fail(const std::string& what)
    {
        // sqlite3_errmsg describes the connection's latest failure, so call this before using the
        // connection for anything else.
        throw std::runtime_error("earlier store: " + what + ": " + sqlite3_errmsg(m_db));
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

void setEarlierKey(const std::filesystem::path& store, std::int64_t slot, locks::KeyRole role,
                   std::string_view key)
{
    const auth::Verifier verifier = auth::makeVerifier(key);
    Connection db(store);
    sqlite3_stmt* row = nullptr;
    // key_digits is left out of the column list, so the row carries no key length, and a row it
    // conflicts with is replaced whole, length included.
    if (sqlite3_prepare_v2(db.handle(),
                           "INSERT OR REPLACE INTO lock_keys (slot, role, salt, iterations, stored_key, "
                           "server_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &row, nullptr) != SQLITE_OK)
        db.fail("cannot prepare");
    const std::string roleText(locks::roleName(role));
    sqlite3_bind_int64(row, 1, slot);
    sqlite3_bind_text(row, 2, roleText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(row, 3, verifier.salt.data(), static_cast<int>(verifier.salt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(row, 4, verifier.iterations);
    sqlite3_bind_blob(row, 5, verifier.storedKey.data(), static_cast<int>(verifier.storedKey.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(row, 6, verifier.serverKey.data(), static_cast<int>(verifier.serverKey.size()),
                      SQLITE_TRANSIENT);
    // The result is kept so that the statement is finalized before any throw; sqlite3_close
    // refuses to close a connection that still has statements.
    const int rc = sqlite3_step(row);
    sqlite3_finalize(row);
    if (rc != SQLITE_DONE)
        db.fail("cannot store the key");
}

void makeFormat1(const std::filesystem::path& store)
{
    Connection db(store);
    // One transaction keeps the table and its version number in step: if a statement fails, COMMIT
    // is not reached and closing the connection rolls the rest back.
    db.execute("BEGIN IMMEDIATE; ALTER TABLE lock_keys DROP COLUMN key_digits; PRAGMA user_version = 1; COMMIT");
}

} // namespace yelk::test

#pragma once

#include "server/usage/UsageStatements.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace yelk::server::usage {

// The history file keeps times as milliseconds since the Unix epoch, and seat peaks by minute.
using HistoryTime = std::chrono::system_clock::time_point;
std::int64_t millisecondsOf(HistoryTime time);
HistoryTime timeOf(std::int64_t milliseconds);
std::int64_t minuteOf(HistoryTime time);
HistoryTime minuteStart(std::int64_t minute);

// The history file could not be opened, read or written; what() says why.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One connection to a usage history file, its statements prepared by name, parameters bound only.
class HistoryDatabase
{
public:
    enum class Mode
    {
        Write, // made when missing, its schema brought up to date, checked for damage
        Read,  // must exist
    };

    // Throws HistoryError.
    HistoryDatabase(const std::filesystem::path& path, Mode mode);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // One prepared statement in use: bind from 1, step through the rows, read columns from 0.
    // Reset when taken again.
    class Query
    {
    public:
        Query& bind(int index, std::int64_t value);
        Query& bind(int index, std::string_view text);
        Query& bind(int index, std::optional<std::int64_t> value);
        bool step(); // true: a row is ready
        void run();  // steps to the end
        std::int64_t integer(int column) const;
        std::optional<std::int64_t> optionalInteger(int column) const;
        std::string text(int column) const;

    private:
        friend class HistoryDatabase;
        Query(HistoryDatabase& database, sqlite3_stmt* statement)
            : m_database(database), m_statement(statement)
        {
        }
        HistoryDatabase& m_database;
        sqlite3_stmt* m_statement;
    };

    Query query(Statement statement);
    void execute(const char* sql);
    const std::filesystem::path& path() const { return m_path; }

private:
    [[noreturn]] void fail(std::string_view what) const;

    std::filesystem::path m_path;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, statementCount> m_statements{};
};

// A transaction on a history connection: rolled back unless committed.
class HistoryTransaction
{
public:
    explicit HistoryTransaction(HistoryDatabase& database) : m_database(database)
    {
        m_database.execute("BEGIN");
    }
    ~HistoryTransaction();
    HistoryTransaction(const HistoryTransaction&) = delete;
    HistoryTransaction& operator=(const HistoryTransaction&) = delete;
    void commit();

private:
    HistoryDatabase& m_database;
    bool m_done = false;
};

} // namespace yelk::server::usage

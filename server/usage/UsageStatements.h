/*
 * Holds the SQLite schema of the usage history and the SQL text behind each enum value. A seat is
 * a row whose ended_at stays NULL while it is held, events record refusals among other kinds, and
 * seat_minutes keeps one peak per lock and minute. Parameters are numbered and results are read by
 * column position, so a change in either order must be followed where the statement is used.
 */
#pragma once

#include <cstddef>

// Every statement the usage history runs, by name, as store/Statements.h does for the lock store.
namespace yelk::server::usage {

// The values run from 0 without gaps, which the check at the end relies on. A new statement goes
// before Count; one placed after it would escape that check.
enum class Statement
{
    // Writing
    InsertSeat,
    EndSeat,
    InsertEvent,
    UpsertMinute,
    WriteMark,
    ReadMark,
    CloseOpenSeats,
    PruneSeats,
    PruneEvents,
    PruneMinutes,
    // The report
    SelectSeats,
    SelectMinutes,
    SelectRefusals,

    Count // not a statement: how many there are
};

inline constexpr std::size_t statementCount = static_cast<std::size_t>(Statement::Count);

// Times are milliseconds since 1970 (UTC); minutes are minutes since 1970.
inline constexpr const char* schemaSql = R"sql(
CREATE TABLE IF NOT EXISTS seats (
    lock INTEGER NOT NULL, session INTEGER NOT NULL, role TEXT NOT NULL, address TEXT NOT NULL,
    host TEXT NOT NULL, process TEXT NOT NULL, granted_at INTEGER NOT NULL, ended_at INTEGER, reason TEXT);
CREATE INDEX IF NOT EXISTS seats_open ON seats (session, lock) WHERE ended_at IS NULL;
CREATE INDEX IF NOT EXISTS seats_granted ON seats (granted_at);
CREATE INDEX IF NOT EXISTS seats_ended ON seats (ended_at);
CREATE TABLE IF NOT EXISTS events (
    at INTEGER NOT NULL, kind TEXT NOT NULL, lock INTEGER, address TEXT NOT NULL, host TEXT NOT NULL,
    process TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 1);
CREATE INDEX IF NOT EXISTS events_at ON events (at);
CREATE TABLE IF NOT EXISTS seat_minutes (
    lock INTEGER NOT NULL, minute INTEGER NOT NULL, peak INTEGER NOT NULL, seats INTEGER NOT NULL,
    PRIMARY KEY (lock, minute)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS mark (id INTEGER PRIMARY KEY CHECK (id = 1), written_at INTEGER NOT NULL);
)sql";

constexpr const char* sqlOf(Statement statement)
{
    switch (statement) {
    case Statement::InsertSeat:
        return "INSERT INTO seats (lock, session, role, address, host, process, granted_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    // Only the open row is touched, so an earlier seat of the same session and lock keeps its end,
    // and ending a seat twice keeps the first reason.
    case Statement::EndSeat:
        return "UPDATE seats SET ended_at = ?3, reason = ?4 WHERE session = ?1 AND lock = ?2 AND ended_at IS "
               "NULL";
    // SelectRefusals looks for the kind 'refused', so that spelling must match.
    case Statement::InsertEvent:
        return "INSERT INTO events (at, kind, lock, address, host, process, count) VALUES (?1, ?2, ?3, ?4, "
               "?5, ?6, ?7)";
    // A minute written twice (a restart within it) keeps its higher peak.
    case Statement::UpsertMinute:
        // With a peak of 4 stored and 3 written, 4 stays, while seats takes the newly written
        // value.
        return "INSERT INTO seat_minutes (lock, minute, peak, seats) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT (lock, minute) DO UPDATE SET peak = max(peak, excluded.peak), seats = "
               "excluded.seats";
    // The table holds a single row, since its CHECK admits no id but 1; each write replaces it.
    case Statement::WriteMark:
        return "INSERT OR REPLACE INTO mark (id, written_at) VALUES (1, ?1)";
    case Statement::ReadMark:
        return "SELECT written_at FROM mark WHERE id = 1";
    // Seats a crashed server never ended: they end when its history was last written.
    case Statement::CloseOpenSeats:
        // The max keeps a seat granted after the last mark from ending before it began: granted at
        // 1000 with a mark of 900, it ends at 1000.
        return "UPDATE seats SET ended_at = max(granted_at, ?1), reason = 'crash' WHERE ended_at IS NULL";
    // Open seats survive whatever their age, because a NULL ended_at never compares as less.
    case Statement::PruneSeats:
        return "DELETE FROM seats WHERE ended_at < ?1";
    case Statement::PruneEvents:
        return "DELETE FROM events WHERE at < ?1";
    // The bound is a minute number here, not milliseconds as for seats and events.
    case Statement::PruneMinutes:
        return "DELETE FROM seat_minutes WHERE minute < ?1";
    // The seats held for some time within [?1, ?2), of one lock or (?3 NULL) every lock.
    case Statement::SelectSeats:
        return "SELECT lock, session, address, host, process, granted_at, ended_at FROM seats "
               "WHERE (ended_at > ?1 OR ended_at IS NULL) AND granted_at < ?2 AND (?3 IS NULL OR lock = ?3) "
               "ORDER BY lock, granted_at";
    // The report merges neighbouring full minutes and keeps the last seat count, so it depends on
    // this order.
    case Statement::SelectMinutes:
        return "SELECT lock, minute, peak, seats FROM seat_minutes WHERE minute >= ?1 AND minute < ?2 "
               "AND (?3 IS NULL OR lock = ?3) ORDER BY lock, minute";
    case Statement::SelectRefusals:
        return "SELECT lock, at FROM events WHERE kind = 'refused' AND at >= ?1 AND at < ?2 "
               "AND (?3 IS NULL OR lock = ?3) ORDER BY at";
    case Statement::Count:
        break;
    }
    return nullptr;
}

// Walks the values below Count at compile time. One without a case above falls through to nullptr
// and stops the build.
static_assert(
    [] {
        for (std::size_t i = 0; i < statementCount; ++i) {
            if (!sqlOf(static_cast<Statement>(i)))
                return false;
        }
        return true;
    }(),
    "every statement has its SQL");

} // namespace yelk::server::usage

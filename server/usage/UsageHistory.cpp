#include "server/usage/UsageHistory.h"

#include "server/usage/HistoryDatabase.h"

#include <spdlog/spdlog.h>

namespace yelk::server {

std::string_view seatEndName(SeatEnd end)
{
    // These words are stored in the history's rows, so changing one leaves older rows with the
    // former word.
    switch (end) {
    case SeatEnd::Bye:
        return "bye";
    case SeatEnd::Closed:
        return "closed";
    case SeatEnd::Idle:
        return "idle";
    case SeatEnd::DeadPeer:
        return "dead-peer";
    case SeatEnd::Operator:
        return "operator";
    case SeatEnd::LockGone:
        return "lock-gone";
    case SeatEnd::Relogin:
        return "relogin";
    case SeatEnd::Stopped:
        return "stopped";
    case SeatEnd::Crash:
        return "crash";
    case SeatEnd::Other:
        return "other";
    }
    return "other";
}

} // namespace yelk::server

namespace yelk::server::usage {

namespace {

constexpr std::chrono::hours pruneInterval{24};
// Minutes a late writer fills in with the seats in use it knows: a writer late by more has stalled,
// and the minutes it missed stay empty rather than be guessed.
constexpr std::int64_t longestGap = 60;

} // namespace

// m_options is declared before m_db, so it is already filled when the path is read from it.
UsageHistory::UsageHistory(Options options)
    : m_options(std::move(options)),
      m_db(std::make_unique<HistoryDatabase>(m_options.path, HistoryDatabase::Mode::Write)),
      m_minute(minuteOf(std::chrono::system_clock::now()))
{
    {
        HistoryTransaction transaction(*m_db);
        auto mark = m_db->query(Statement::ReadMark);
        // The mark is the time of the last successful write. Seats left open are ended at that
        // time, not at the restart: with a mark of 10:00 and a start at 10:30, they end at 10:00.
        // Without a mark, the present time is used.
        const auto writtenAt = mark.step() ? std::optional(mark.integer(0)) : std::nullopt;
        m_db->query(Statement::CloseOpenSeats)
            .bind(1, writtenAt.value_or(millisecondsOf(std::chrono::system_clock::now())))
            .run();
        transaction.commit();
    }
    prune();
    // Started last, since run() uses the other members at once and the database must no longer be
    // used from this thread.
    m_writer = std::thread([this] { run(); });
}

UsageHistory::~UsageHistory()
{
    {
        // Set under the mutex, so the writer cannot check the flag, miss the change and then sleep
        // through the notification.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void UsageHistory::push(Event event)
{
    const std::lock_guard lock(m_mutex);
    // When the queue is full the new event is lost and the older ones stay. The writer is not
    // woken here; it comes round at its own interval.
    if (m_queue.size() >= m_options.queueLimit) {
        ++m_dropped;
        return;
    }
    m_queue.push_back(std::move(event));
}

void UsageHistory::granted(Time at, const Seat& seat)
{
    push(Granted{at, seat});
}

void UsageHistory::ended(Time at, std::int64_t slot, std::uint64_t session, SeatEnd why)
{
    push(Ended{at, slot, session, why});
}

void UsageHistory::refused(Time at, const Seat& seat)
{
    push(Refused{at, seat});
}

void UsageHistory::wrongKey(Time at, const std::string& address, std::optional<std::int64_t> slot,
                            std::uint32_t keys)
{
    push(WrongKey{at, address, slot, keys});
}

void UsageHistory::seatsInUse(Time at, std::int64_t slot, std::int32_t inUse, std::int32_t seats)
{
    const std::lock_guard lock(m_mutex);
    // The writer begins a minute only at its next commit, up to a second late: a change made
    // meanwhile belongs to the new minute, where its seat's own times are.
    beginMinute(minuteOf(at));
    Seats& entry = m_seats[slot];
    entry.inUse = inUse;
    entry.peak = std::max(entry.peak, inUse);
    entry.seats = seats;
}

void UsageHistory::beginMinute(std::int64_t nowMinute)
{
    if (nowMinute > m_minute) {
        for (const auto& [slot, seats] : m_seats) {
            if (seats.peak > 0)
                m_queue.push_back(Minute{slot, m_minute, seats.peak, seats.seats});
            for (std::int64_t minute = m_minute + 1; minute < nowMinute && minute <= m_minute + longestGap;
                 ++minute) {
                if (seats.inUse > 0)
                    m_queue.push_back(Minute{slot, minute, seats.inUse, seats.seats});
            }
        }
        for (auto& [slot, seats] : m_seats)
            seats.peak = seats.inUse;
        m_minute = nowMinute;
    }
}

void UsageHistory::closeMinutes(std::int64_t nowMinute)
{
    beginMinute(nowMinute);
    // The current minute so far, so that a report sees it within a second; its row keeps the
    // higher peak as the minute goes on.
    for (const auto& [slot, seats] : m_seats) {
        if (seats.peak > 0)
            m_queue.push_back(Minute{slot, m_minute, seats.peak, seats.seats});
    }
}

void UsageHistory::run()
{
    // Pacing uses the steady clock, so changes to the system time do not disturb it.
    auto next = std::chrono::steady_clock::now() + m_options.interval;
    for (;;) {
        std::vector<Event> events;
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, next, [this] { return m_stopping; });
            // Read under the same lock as the swap below, so the last pass takes everything queued
            // before the stop.
            stopping = m_stopping;
            closeMinutes(minuteOf(std::chrono::system_clock::now()));
            // Swapping keeps the lock short: the recorder's calls go on filling an empty queue
            // while this batch is written.
            events.swap(m_queue);
        }
        if (const std::uint64_t dropped = m_dropped.load(); dropped != m_droppedReported) {
            spdlog::warn("usage history: {} events dropped: the writer fell behind",
                         dropped - m_droppedReported);
            m_droppedReported = dropped;
        }
        if (!events.empty())
            write(events);
        if (std::chrono::steady_clock::now() >= m_nextPrune)
            prune();
        // Tested only after the write, so that the final batch reaches the file before the thread
        // ends.
        if (stopping)
            return;
        // Commits keep their pace: a slow one is not added to the next second.
        next += m_options.interval;
        // With an interval of 1 s and a pass due at 5.0, finishing at 5.4 leaves the next at 6.0;
        // finishing at 7.2 moves it to 8.2, rather than running the missed passes in a burst.
        if (const auto now = std::chrono::steady_clock::now(); next < now)
            next = now + m_options.interval;
    }
}

void UsageHistory::write(const std::vector<Event>& events)
{
    try {
        // One transaction for the batch: if any statement fails, the events before it are rolled
        // back too. Events are written in queue order, so a seat's grant precedes its end.
        HistoryTransaction transaction(*m_db);
        for (const Event& event : events) {
            if (const auto* granted = std::get_if<Granted>(&event)) {
                const Seat& seat = granted->seat;
                m_db->query(Statement::InsertSeat)
                    .bind(1, seat.slot)
                    .bind(2, static_cast<std::int64_t>(seat.session))
                    .bind(3, seat.role)
                    .bind(4, seat.address)
                    .bind(5, seat.host)
                    .bind(6, seat.process)
                    .bind(7, millisecondsOf(granted->at))
                    .run();
            } else if (const auto* ended = std::get_if<Ended>(&event)) {
                // The session number gets the same cast to signed as in InsertSeat, so even one
                // too large for a signed integer matches its row.
                m_db->query(Statement::EndSeat)
                    .bind(1, static_cast<std::int64_t>(ended->session))
                    .bind(2, ended->slot)
                    .bind(3, millisecondsOf(ended->at))
                    .bind(4, seatEndName(ended->why))
                    .run();
            } else if (const auto* refused = std::get_if<Refused>(&event)) {
                const Seat& seat = refused->seat;
                m_db->query(Statement::InsertEvent)
                    .bind(1, millisecondsOf(refused->at))
                    .bind(2, std::string_view("refused"))
                    .bind(3, std::optional(seat.slot))
                    .bind(4, seat.address)
                    .bind(5, seat.host)
                    .bind(6, seat.process)
                    .bind(7, std::int64_t{1})
                    .run();
            } else if (const auto* wrong = std::get_if<WrongKey>(&event)) {
                m_db->query(Statement::InsertEvent)
                    .bind(1, millisecondsOf(wrong->at))
                    .bind(2, std::string_view("wrong-key"))
                    .bind(3, wrong->slot)
                    .bind(4, wrong->address)
                    .bind(5, std::string_view())
                    .bind(6, std::string_view())
                    .bind(7, static_cast<std::int64_t>(wrong->keys))
                    .run();
            } else if (const auto* minute = std::get_if<Minute>(&event)) {
                m_db->query(Statement::UpsertMinute)
                    .bind(1, minute->slot)
                    .bind(2, minute->minute)
                    .bind(3, std::int64_t{minute->peak})
                    .bind(4, std::int64_t{minute->seats})
                    .run();
            }
        }
        // Committed with the events, so the mark never runs ahead of them. run() skips empty
        // batches, but a lock with seats in use queues a minute row on each pass, which keeps the
        // mark moving.
        m_db->query(Statement::WriteMark).bind(1, millisecondsOf(std::chrono::system_clock::now())).run();
        transaction.commit();
        // Reached only after a commit, so recovery is logged once per run of failures.
        if (m_failing)
            spdlog::info("usage history: writing {} works again", m_options.path.string());
        m_failing = false;
    } catch (const HistoryError& error) {
        // The server serves on: the history loses these events, not the sessions their seats.
        if (!m_failing)
            spdlog::error("usage history: {} events not written: {}", events.size(), error.what());
        m_failing = true;
    }
}

void UsageHistory::prune()
{
    // Set before the work, so a failed pruning waits a day instead of being tried again on each
    // pass.
    m_nextPrune = std::chrono::steady_clock::now() + pruneInterval;
    const auto cutoff = std::chrono::system_clock::now() - m_options.keep;
    try {
        HistoryTransaction transaction(*m_db);
        m_db->query(Statement::PruneSeats).bind(1, millisecondsOf(cutoff)).run();
        m_db->query(Statement::PruneEvents).bind(1, millisecondsOf(cutoff)).run();
        // Minute rows are numbered by minute, so their cutoff is a minute number and not
        // milliseconds.
        m_db->query(Statement::PruneMinutes).bind(1, minuteOf(cutoff)).run();
        transaction.commit();
    } catch (const HistoryError& error) {
        // Logged and not thrown, so a failure here stops neither the constructor nor the writer.
        spdlog::error("usage history: pruning failed: {}", error.what());
    }
}

} // namespace yelk::server::usage

#pragma once

#include "server/usage/UsageEvents.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace yelk::server::usage {

class HistoryDatabase;

// The server's usage history: seats granted and ended, logins refused for want of a seat, wrong
// keys, and each lock's highest seats in use per minute, in an SQLite file of its own (never the
// lock store). The server's thread only queues what happened; a writer thread of the history's
// own writes the queue in one transaction a second, so a crash loses at most the last second and,
// under WAL, never the file's integrity. A queue the writer cannot keep up with drops events and
// counts them rather than grow.
class UsageHistory final : public UsageRecorder
{
public:
    struct Options
    {
        std::filesystem::path path;
        std::chrono::days keep{400};              // older history is pruned, at start and daily
        std::chrono::milliseconds interval{1000}; // how often the writer commits
        std::size_t queueLimit = 100'000;         // events waiting for the writer at most
    };

    // Opens (or makes) the file, ends the seats a crashed server left open, prunes, and starts the
    // writer. Throws HistoryError when the file cannot be opened or is damaged.
    explicit UsageHistory(Options options);
    // Writes what is queued, with the current minute's peaks, and stops the writer.
    ~UsageHistory() override;
    UsageHistory(const UsageHistory&) = delete;
    UsageHistory& operator=(const UsageHistory&) = delete;

    void granted(Time at, const Seat& seat) override;
    void ended(Time at, std::int64_t slot, std::uint64_t session, SeatEnd why) override;
    void refused(Time at, const Seat& seat) override;
    void wrongKey(Time at, const std::string& address, std::optional<std::int64_t> slot,
                  std::uint32_t keys) override;
    void seatsInUse(Time at, std::int64_t slot, std::int32_t inUse, std::int32_t seats) override;

    const std::filesystem::path& path() const { return m_options.path; }
    std::uint64_t dropped() const { return m_dropped.load(); }

private:
    struct Granted
    {
        Time at;
        Seat seat;
    };
    struct Ended
    {
        Time at;
        std::int64_t slot;
        std::uint64_t session;
        SeatEnd why;
    };
    struct Refused
    {
        Time at;
        Seat seat;
    };
    struct WrongKey
    {
        Time at;
        std::string address;
        std::optional<std::int64_t> slot;
        std::uint32_t keys;
    };
    struct Minute
    {
        std::int64_t slot;
        std::int64_t minute;
        std::int32_t peak;
        std::int32_t seats;
    };
    using Event = std::variant<Granted, Ended, Refused, WrongKey, Minute>;

    // One lock's seats in use now and its highest since the minute began.
    struct Seats
    {
        std::int32_t inUse = 0;
        std::int32_t peak = 0;
        std::int32_t seats = 0;
    };

    void push(Event event);
    void run();
    // Once nowMinute has come, queues the peaks of the minutes before it and begins it; the lock on
    // m_mutex held.
    void beginMinute(std::int64_t nowMinute);
    // Begins nowMinute and queues the current minute's peaks so far; the lock on m_mutex held.
    void closeMinutes(std::int64_t nowMinute);
    void write(const std::vector<Event>& events);
    void prune();

    Options m_options;
    std::unique_ptr<HistoryDatabase> m_db; // the writer's alone once it runs
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Event> m_queue;
    std::map<std::int64_t, Seats> m_seats;
    std::int64_t m_minute = 0; // the minute m_seats' peaks are of
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_dropped{0};
    std::uint64_t m_droppedReported = 0;
    bool m_failing = false; // the last write failed: the next failure is not logged again
    std::chrono::steady_clock::time_point m_nextPrune;
    std::thread m_writer;
};

} // namespace yelk::server::usage

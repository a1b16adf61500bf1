#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelk::server {

// Why a seat was given back, as the usage history keeps it.
enum class SeatEnd
{
    Bye,      // the client said goodbye
    Closed,   // the client closed its connection without a goodbye
    Idle,     // idle longer than the idle timeout
    DeadPeer, // the connection broke: the client's computer or network went away
    Operator, // released by the operator
    LockGone, // the lock was detached or removed
    Relogin,  // the session logged in again, or opened another lock
    Stopped,  // the server stopped
    Crash,    // the server ended without closing its history (found at the next start)
    Other,    // a protocol error or a missed transfer deadline
};

std::string_view seatEndName(SeatEnd end);

// What the lock service tells the usage history; every call returns at once (the history writes
// on a thread of its own) and may be made from the server's thread only.
class UsageRecorder
{
public:
    using Time = std::chrono::system_clock::time_point;

    struct Seat
    {
        std::int64_t slot = 0;
        std::string role;
        std::uint64_t session = 0;
        std::string address;
        std::string host;    // as the client described itself; empty when not said
        std::string process; // likewise
    };

    virtual ~UsageRecorder() = default;

    virtual void granted(Time at, const Seat& seat) = 0;
    virtual void ended(Time at, std::int64_t slot, std::uint64_t session, SeatEnd why) = 0;
    // A login refused because every seat of the lock was taken.
    virtual void refused(Time at, const Seat& seat) = 0;
    // Wrong keys from an address; no lock when they were tried on several at once.
    virtual void wrongKey(Time at, const std::string& address, std::optional<std::int64_t> slot,
                          std::uint32_t keys) = 0;
    // The lock's seats in use just after a change made at `at`, and its seat count: the peak of
    // the minute the change was made in is kept.
    virtual void seatsInUse(Time at, std::int64_t slot, std::int32_t inUse, std::int32_t seats) = 0;
};

} // namespace yelk::server

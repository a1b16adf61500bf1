#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yelk::server {

// Slows down key guessing: after a wrong key, login attempts from the same address (an IPv6 /64)
// wait their turn, spaced by a delay that doubles with each further wrong key, up to a cap. An
// attempt counts as a wrong key from the moment it is admitted until it is settled, so parallel
// connections gain nothing over one. Other addresses are not affected. An address is forgotten
// after a quiet spell, or when its wrong keys are outweighed by a right key (see settle()).
//
// Every call costs constant time, and at most maxAddresses records are kept: past that, the
// quietest address is forgotten first.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstDelay{250};
    static constexpr std::chrono::milliseconds maxDelay{3000};
    static constexpr std::chrono::minutes forgetAfter{10};
    static constexpr std::size_t maxAddresses = 65'536;

    // What one login attempt showed.
    struct Outcome
    {
        // Different keys among its proofs that opened nothing.
        unsigned wrongKeys = 0;
        // The lock every one of those wrong keys was tried on; none when they spread over several.
        std::optional<std::int64_t> wrongLock;
        // Proofs the server could not tell from guesses (their verifiers have other salts).
        bool unverified = false;
        // The lock the attempt opened with its highest key role, if it did.
        std::optional<std::int64_t> openedTopRole;
    };

    // The spacing between attempts after this many wrong keys.
    static Clock::duration delayAfter(unsigned failures);

    // Whether an attempt from address arriving now gets a turn within longestWait, and how long it
    // is till its turn. A turn further off is not booked: nothing is counted, the attempt is to
    // come back later. A booked attempt counts as a wrong key until settle() is called for it.
    struct Admission
    {
        bool admitted = true;
        Clock::duration wait = Clock::duration::zero();
    };
    Admission admit(std::string_view address, Clock::time_point now, Clock::duration longestWait);
    // The same without a longest wait: how long the attempt must wait.
    Clock::duration admit(std::string_view address, Clock::time_point now)
    {
        return admit(address, now, Clock::duration::max()).wait;
    }
    // Settles an admitted attempt. Its wrong keys count from now on; a right key for a lock's
    // highest role forgets the earlier wrong keys only when they were all tried on that lock, so
    // a key someone holds cannot wash out guesses at another lock or role. An attempt abandoned
    // before it was checked settles as one wrong key.
    void settle(std::string_view address, const Outcome& outcome, Clock::time_point now);
    // Counts the wrong keys of an attempt judged without waiting its turn (a login token spared
    // it), as if it had been admitted and settled now.
    void charge(std::string_view address, const Outcome& outcome, Clock::time_point now);

    std::size_t trackedAddresses() const { return m_records.size(); }

private:
    struct Record
    {
        std::string group;
        unsigned failures = 0;  // settled wrong keys
        unsigned inFlight = 0;  // admitted attempts not yet settled
        std::optional<std::int64_t> wrongLock;
        bool severalLocks = false;
        Clock::time_point lastSeen;
        Clock::time_point nextTurn;
    };
    // Least recently seen first, so quiet and excess records leave from the front.
    using Records = std::list<Record>;

    // The group's record, moved to the back as the most recently seen; none if it has none.
    Records::iterator touch(const std::string& group, Clock::time_point now);
    // The group's record, made if it has none.
    Records::iterator touchOrAdd(const std::string& group, Clock::time_point now);
    void apply(Records::iterator record, const Outcome& outcome, Clock::time_point now);
    void forgetQuietAddresses(Clock::time_point now);

    Records m_records;
    std::unordered_map<std::string_view, Records::iterator> m_index; // keys view Record::group
};

} // namespace yelk::server

#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace yelk::protocol {

// Slows down key guessing: after a wrong key, login attempts from the same address wait their turn,
// spaced by a delay that doubles with each further wrong key, up to a cap. Other addresses are not
// affected. An address is forgotten after a right key or a quiet spell.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstDelay{250};
    static constexpr std::chrono::milliseconds maxDelay{3000};
    static constexpr std::chrono::minutes forgetAfter{10};

    // The spacing between attempts after this many wrong keys in a row.
    static Clock::duration delayAfter(unsigned failures);

    // How long an attempt from address arriving now must wait; books its turn, so attempts
    // arriving together are spaced out too.
    Clock::duration admit(const std::string& address, Clock::time_point now);
    void failed(const std::string& address, Clock::time_point now);
    void succeeded(const std::string& address);

private:
    struct Record
    {
        unsigned failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point nextTurn;
    };

    // The address's record, if it has one that is not yet forgotten.
    Record* find(const std::string& address, Clock::time_point now);
    void forgetQuietAddresses(Clock::time_point now);

    std::unordered_map<std::string, Record> m_records;
};

} // namespace yelk::protocol

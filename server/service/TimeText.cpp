/*
 * Turns durations and points in time into short text, without keeping state between calls.
 */
#include "server/service/TimeText.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace yelk::server {

std::string durationText(std::chrono::milliseconds duration)
{
    using namespace std::chrono;
    const auto count = duration.count();
    // Zero divides by every unit, so it is kept out here and below and reads "0 s". 5,400,000 ms
    // leaves half an hour over, fails this test and becomes "90 min".
    if (count != 0 && count % duration_cast<milliseconds>(hours(1)).count() == 0)
        return fmt::format("{} h", duration_cast<hours>(duration).count());
    if (count != 0 && count % duration_cast<milliseconds>(minutes(1)).count() == 0)
        return fmt::format("{} min", duration_cast<minutes>(duration).count());
    if (count % 1000 == 0)
        return fmt::format("{} s", duration_cast<seconds>(duration).count());
    return fmt::format("{} ms", count);
}

std::string timestampText(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // Fills the caller's own tm, where localtime would share a static one between threads.
    localtime_r(&seconds, &local);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", local);
}

} // namespace yelk::server

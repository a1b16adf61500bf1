#pragma once

#include <chrono>
#include <string>

// Times and durations as the server's logs, reports and tools show them.
namespace yelk::server {

// "30 min", "90 s", "2 h", "250 ms": the largest unit that divides the duration.
std::string durationText(std::chrono::milliseconds duration);
// Local time with its offset from UTC, to the second: "2026-12-16T09:12:03+0100".
std::string timestampText(std::chrono::system_clock::time_point time);

} // namespace yelk::server

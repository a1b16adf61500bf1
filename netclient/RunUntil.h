#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace yelk::netclient {

// Runs io until done is set or the deadline passes. On the deadline, cancel() stops the pending
// operation, whose handler still runs before false is returned, so io can be used again.
bool runUntil(asio::io_context& io, const bool& done, std::chrono::steady_clock::time_point deadline,
              const std::function<void()>& cancel);

} // namespace yelk::netclient

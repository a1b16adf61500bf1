/*
 * Drives asio work on the calling thread under a deadline.
 */
#include "netclient/RunUntil.h"

namespace yelk::netclient {

bool runUntil(asio::io_context& io, const bool& done, std::chrono::steady_clock::time_point deadline,
              const std::function<void()>& cancel)
{
    io.restart();
    while (!done && !io.stopped() && std::chrono::steady_clock::now() < deadline)
        io.run_one_until(deadline);
    if (done)
        return true;
    cancel();
    // io may have stopped for lack of work; run() would then return at once, without the cancelled
    // handler.
    io.restart();
    io.run();
    return false;
}

} // namespace yelk::netclient

#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <functional>

namespace yelk::server {

// Gathers the requests that connections took from their sockets in one turn of the event loop, so
// that a check made before handling them (the store's change counter) runs once for all of them.
// Every request joins after its bytes were read, and is handled after a check that began later:
// whatever was committed before the request arrived is seen by its reply.
class RequestBatch
{
public:
    RequestBatch(asio::any_io_executor executor, std::function<void()> check);

    // Completes once a check begun after the call has run.
    asio::awaitable<void> join();

private:
    void runCheck();

    // Its waits are the batch: the check ends them all at once.
    asio::steady_timer m_gathered;
    std::function<void()> m_check;
    bool m_checkQueued = false;
};

} // namespace yelk::server

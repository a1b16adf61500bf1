#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>

namespace yelk::server {

// Gathers the requests that connections took from their sockets in one turn of the event loop, so
// that a check made before handling them (the store's change counter) runs once for all of them.
// Every request joins after its bytes were read, and is handled after a check that began later:
// whatever was committed before the request arrived is seen by its reply.
class RequestBatch
{
public:
    // The executor runs one thread's event loop, whose handlers run in the order they were posted.
    RequestBatch(asio::any_io_executor executor, std::function<void()> check);

    // Completes once a check begun after the call has run.
    asio::awaitable<void> join();

private:
    asio::any_io_executor m_executor;
    std::function<void()> m_check;
    bool m_checkQueued = false;
};

} // namespace yelk::server

#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace yelk::server {

// An HTTP server on 127.0.0.1 (cpp-httplib) within the bounds every page of the lock server keeps:
// two worker threads, one request per connection of at most 32 KiB, read and write timeouts.
// Its handlers run on its workers, never on the server's thread (see ServerThreadCalls).
class LoopbackHttp
{
public:
    // Binds 127.0.0.1:port (0: a free port); throws std::system_error when it cannot.
    explicit LoopbackHttp(std::uint16_t port);
    // Stops and waits for the workers; the server's thread must not be waited on by then.
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    // Where routes and handlers are set, before start().
    httplib::Server& routes() { return *m_server; }
    std::uint16_t port() const { return m_port; }
    // Serves on a thread of its own.
    void start();
    // Stops accepting without waiting, so that the server's own thread may call it.
    void stop();

    static constexpr std::size_t maxRequest = 32 * 1024; // request line, headers and body

private:
    std::unique_ptr<httplib::Server> m_server;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_ended = false;
    std::thread m_listener;
};

} // namespace yelk::server

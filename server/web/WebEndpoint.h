#pragma once

#include "server/web/LoopbackHttp.h"
#include "server/web/ServerThreadCalls.h"
#include "server/web/WebConsole.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace yelk::server {

// The status page on 127.0.0.1:PORT: the HTTP server's requests handed to the WebConsole on the
// server's thread, and its responses back.
class WebEndpoint
{
public:
    // The time on the server's thread when a request is handled.
    using Clock = std::function<OperatorHandler::Now()>;

    // Listens on 127.0.0.1:port (0: a free port). Throws std::system_error.
    WebEndpoint(const asio::any_io_executor& executor, std::uint16_t port, OperatorHandler& operatorHandler,
                Clock clock, WebLifetimes lifetimes = {});

    std::uint16_t port() const { return m_http->port(); }
    // A one-time login link (see WebConsole); on the server's thread.
    std::string loginLink(OperatorHandler::Clock::time_point now) { return m_console.loginLink(now); }
    void start() { m_http->start(); }
    // Stops serving; may be called on the server's thread.
    void stop();

private:
    WebEndpoint(const asio::any_io_executor& executor, std::unique_ptr<LoopbackHttp> http,
                OperatorHandler& operatorHandler, Clock clock, WebLifetimes lifetimes);
    HttpResponse answer(const HttpRequest& request);

    WebConsole m_console;
    Clock m_clock;
    ServerThreadCalls m_calls;
    // Last, so that its thread is gone before what it uses.
    std::unique_ptr<LoopbackHttp> m_http;
};

} // namespace yelk::server

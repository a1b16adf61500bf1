#pragma once

#include "server/web/LoopbackHttp.h"
#include "server/web/ServerThreadCalls.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace yelk::server {

// The Prometheus metrics on a loopback port: GET /metrics answers the text render() gives, made on
// the server's thread; other paths get 404 and other methods 405.
class MetricsEndpoint
{
public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::system_error.
    MetricsEndpoint(const asio::any_io_executor& executor, std::uint16_t port,
                    std::function<std::string()> render);

    std::uint16_t port() const { return m_http.port(); }
    void start() { m_http.start(); }
    // Stops serving; may be called on the server's thread.
    void stop();

private:
    HttpResponse answer(const HttpRequest& request);

    std::function<std::string()> m_render;
    ServerThreadCalls m_calls;
    // Last, so that its thread is gone before what it uses.
    LoopbackHttp m_http;
};

} // namespace yelk::server

#pragma once

#include "server/web/HttpResponse.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yelk::server {

// An HTTP/1.1 request as the lock server's pages see it.
struct HttpRequest
{
    std::string method; // as sent: "GET", "HEAD", "POST", …
    std::string target; // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive); none when missing.
    std::optional<std::string> header(std::string_view name) const;
    // Every header of that name, in the order sent.
    std::vector<std::string> headersNamed(std::string_view name) const;
};

// Whether a request's Host names this computer's page on port, as a browser that loaded it from
// there sends it: 127.0.0.1:PORT, localhost:PORT or [::1]:PORT. A page of another site that has
// made its name point at 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool isOwnHost(std::string_view host, std::uint16_t port);

// An HTTP server on 127.0.0.1 (Boost.Beast, on an event loop of its own thread) within the bounds
// every page of the lock server keeps: one request per connection, its headers whole within a
// short deadline and the whole request within another, at most 32 KiB, a bounded number of open
// connections (a new one displaces the oldest), and only requests whose Host is this page's. A
// client that sends slowly holds only its own connection. The handler runs on that thread, one
// request at a time; it may wait on the server's thread (see ServerThreadCalls).
class LoopbackHttp
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    struct Limits
    {
        std::chrono::milliseconds headerDeadline{2000};  // from the connection's accept
        std::chrono::milliseconds requestDeadline{5000}; // the body too, from the accept
        std::chrono::milliseconds writeDeadline{5000};
        std::size_t connections = 32;
    };

    static constexpr std::size_t maxHeaders = 16 * 1024;   // request line and headers
    static constexpr std::size_t maxHeaderLine = 8 * 1024; // one header's name and value
    static constexpr std::size_t maxBody = 16 * 1024;

    // Binds 127.0.0.1:port (0: a free port); throws std::system_error when it cannot.
    LoopbackHttp(std::uint16_t port, Handler handler, Limits limits);
    LoopbackHttp(std::uint16_t port, Handler handler) : LoopbackHttp(port, std::move(handler), Limits()) {}
    // Stops and waits for the thread; the server's thread must not be waited on by then.
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    std::uint16_t port() const;
    // Serves on a thread of its own.
    void start();
    // Stops serving without waiting, so that the server's own thread may call it.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace yelk::server

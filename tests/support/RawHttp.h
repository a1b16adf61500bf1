#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace yelk::test {

// Sends request's bytes as they are to a server on a loopback port and returns what it answers
// until it closes. A server that never answers fails the test after 10 s instead of hanging it.
std::string httpExchange(std::uint16_t port, std::string_view request);

// The status code of an answer ("HTTP/1.1 403 Forbidden" gives 403); 0 when there is none.
int httpStatus(std::string_view answer);
// The value of the answer's first header of that name (case as sent), or "".
std::string httpHeader(std::string_view answer, std::string_view name);
// What follows the answer's headers.
std::string httpBody(std::string_view answer);

// Connections to a loopback port that each send a request one byte at a time, a byte every
// interval, as a client holding a server's connections open with the least traffic does. They stop
// when the request is sent or the object goes, whichever comes first.
class HttpDribble
{
public:
    HttpDribble(std::uint16_t port, int connections, std::string request, std::chrono::milliseconds interval);
    ~HttpDribble();
    HttpDribble(const HttpDribble&) = delete;
    HttpDribble& operator=(const HttpDribble&) = delete;

private:
    struct Sockets;
    std::unique_ptr<Sockets> m_sockets;
    std::jthread m_sender;
};

} // namespace yelk::test

/*
 * Talks HTTP to a loopback server as raw text over plain sockets, so a test decides every byte
 * sent. httpExchange makes one blocking round trip, and the three small readers pick the status, a
 * header or the body out of the text it returns. HttpDribble connects on the caller's thread and
 * then leaves all sending to a background thread.
 */
#include "RawHttp.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace yelk::test {

std::string httpExchange(std::uint16_t port, std::string_view request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const timeval bound{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    asio::error_code error;
    // A server that refuses a request before reading all of it may stop reading: its answer counts.
    asio::write(socket, asio::buffer(request), error);
    std::string answer;
    // Reads until an error, and the server closing the connection is the normal one, so the error
    // is not examined and whatever arrived is returned.
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer;
}

int httpStatus(std::string_view answer)
{
    // In "HTTP/1.1 403 Forbidden" the space is at 8, so at least 12 characters are needed and
    // those at 9 to 11 are the code.
    const auto space = answer.find(' ');
    if (!answer.starts_with("HTTP/") || space == std::string_view::npos || answer.size() < space + 4)
        return 0;
    return std::stoi(std::string(answer.substr(space + 1, 3)));
}

std::string httpHeader(std::string_view answer, std::string_view name)
{
    // Cut at the blank line so that text in the body cannot pass for a header.
    const std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
    // The leading line break ties the name to the start of a line: "Type" does not match inside
    // "Content-Type".
    const std::string prefix = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(prefix);
    if (at == std::string_view::npos)
        return {};
    const auto start = at + prefix.size();
    // The last header has no line break after it within head; find then gives npos, and the
    // oversized length makes substr run to the end.
    return std::string(head.substr(start, head.find("\r\n", start) - start));
}

std::string httpBody(std::string_view answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 4));
}

struct HttpDribble::Sockets
{
    // Declared before the sockets so that it is destroyed after them, as they use it.
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> open;
};

HttpDribble::HttpDribble(std::uint16_t port, int connections, std::string request,
                         std::chrono::milliseconds interval)
    : m_sockets(std::make_unique<Sockets>())
{
    for (int each = 0; each < connections; ++each) {
        m_sockets->open.emplace_back(m_sockets->io);
        m_sockets->open.back().connect({asio::ip::make_address("127.0.0.1"), port});
    }
    m_sender = std::jthread([this, request = std::move(request), interval](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        // Each round sends one byte on every connection and then pauses once, so the number of
        // rounds is the request's length, however many connections there are.
        for (const char byte : request) {
            for (auto& socket : m_sockets->open) {
                asio::error_code closed; // by the server: nothing more to send there
                asio::write(socket, asio::buffer(&byte, 1), closed);
            }
            std::unique_lock lock(mutex);
            // The predicate is never true, so this sleeps for the full interval unless a stop
            // request wakes it early.
            if (wake.wait_for(lock, stop, interval, [] { return false; }), stop.stop_requested())
                return;
        }
    });
}

HttpDribble::~HttpDribble()
{
    // The thread uses m_sockets, so it must have ended before the members are destroyed.
    m_sender.request_stop();
    m_sender.join();
}

} // namespace yelk::test

#include "RawHttp.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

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
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer;
}

int httpStatus(std::string_view answer)
{
    const auto space = answer.find(' ');
    if (!answer.starts_with("HTTP/") || space == std::string_view::npos || answer.size() < space + 4)
        return 0;
    return std::stoi(std::string(answer.substr(space + 1, 3)));
}

std::string httpHeader(std::string_view answer, std::string_view name)
{
    const std::string_view head = answer.substr(0, answer.find("\r\n\r\n"));
    const std::string prefix = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(prefix);
    if (at == std::string_view::npos)
        return {};
    const auto start = at + prefix.size();
    return std::string(head.substr(start, head.find("\r\n", start) - start));
}

std::string httpBody(std::string_view answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string() : std::string(answer.substr(end + 4));
}

} // namespace yelk::test

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

} // namespace yelk::test

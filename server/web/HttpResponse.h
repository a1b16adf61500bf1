#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yelk::server {

// What a page of the lock server answers, whichever part made it.
struct HttpResponse
{
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A plain-text answer of one line.
HttpResponse plainTextResponse(int status, std::string_view text);

} // namespace yelk::server

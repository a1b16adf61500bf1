#pragma once

#include "protocol/Message.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace yelk::server {

// The operator's request could not be made or was refused; the text says why and what to do.
class AdminError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sends one request to a running server's admin channel and returns its reply. Throws AdminError
// when the socket cannot be reached, the server refuses the caller or answers with an error, or no
// answer comes within the timeout.
protocol::Message callAdmin(const std::filesystem::path& socket, const protocol::Message& request,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The admin socket to call: the one given, else the first of the usual places where one exists.
// Throws AdminError naming the places looked at.
std::filesystem::path findAdminSocket(const std::optional<std::filesystem::path>& given);

} // namespace yelk::server

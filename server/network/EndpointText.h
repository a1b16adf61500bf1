#pragma once

#include <asio/ip/tcp.hpp>

#include <string>

namespace yelk::server {

// "address:port", with IPv6 addresses in brackets.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

} // namespace yelk::server

#pragma once

#include <asio/ssl/context.hpp>

#include <filesystem>

// Both ends speak TLS 1.3 only. The client does not check the server's certificate: the login is
// bound to the TLS session instead (ChannelBinding.h), which a relay in the middle cannot pass.
namespace yelk::tls {

asio::ssl::context clientContext();
// Throws std::runtime_error naming the file that could not be used.
asio::ssl::context serverContext(const std::filesystem::path& certificate, const std::filesystem::path& key);

} // namespace yelk::tls

#pragma once

#include <asio/error_code.hpp>

#include <string>

namespace yelk::tls {

enum class HandshakeFailure
{
    NoTls,  // the other end answered with something that is not TLS (such as an older lock server)
    Closed, // the other end closed the connection during the handshake
    Failed, // both spoke TLS but did not agree (another TLS version, a bad certificate…)
};

HandshakeFailure handshakeFailureOf(const asio::error_code& error);
// The failure in words for an operator, with the TLS library's reason.
std::string describeHandshakeFailure(const asio::error_code& error);

} // namespace yelk::tls

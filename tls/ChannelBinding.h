#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The tls-exporter channel binding (RFC 9266): 32 bytes exported from a TLS 1.3 session, the same
// at both of its ends and different on every other session. A login that signs them is valid on
// this connection only, so a relay holding a session with each side cannot pass it on.
namespace yelk::tls {

// Throws std::runtime_error when the session cannot export them (no TLS 1.3 session).
std::vector<std::uint8_t> channelBinding(SSL* session);

} // namespace yelk::tls

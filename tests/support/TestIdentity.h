#pragma once

#include "tls/ServerIdentity.h"

#include <asio/ssl/context.hpp>

namespace yelk::test {

// A self-signed TLS identity for stand-in servers, made once per test program in a temporary
// folder that goes with it.
const tls::ServerIdentity& testServerIdentity();
asio::ssl::context testServerContext();

} // namespace yelk::test

#pragma once

#include "protocol/Message.h"

#include <string>

// The admin channel's replies as an operator reads them in a terminal.
namespace yelk::server {

// The server line, the served locks with their seats in use, the sessions and the blocked addresses.
std::string sessionsText(const protocol::Message& report);
// What a release ended and blocked, one sentence a line.
std::string releaseText(const protocol::Message& released);

} // namespace yelk::server

#pragma once

#include "protocol/Message.h"
#include "protocol/Request.h"

#include <string_view>

namespace yelk::netclient {

// The greeting that opens a connection to a lock server: this protocol version, the client's
// name, and this computer's and process's names, which the server shows its operator.
protocol::Hello helloRequest(std::string_view client, std::string_view process);
// The same as a message, for those who frame it themselves.
protocol::Message helloMessage(std::string_view client, std::string_view process);

} // namespace yelk::netclient

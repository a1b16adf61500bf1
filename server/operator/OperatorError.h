#pragma once

#include "protocol/Message.h"

#include <string_view>

namespace yelk::server {

// Why an operator's request on the admin channel failed, as the "code" of its error reply.
enum class OperatorError
{
    Malformed,      // not a request: not JSON, a field missing or of another kind, a number out of range
    UnknownMessage, // a request the admin channel does not know
    NotFound,       // no session of that number
    Unavailable,    // the server does not offer what was asked (a status page it was not started with)
    Forbidden,      // the caller is neither the server's own user nor root
    ServerFailed,   // the server could not read its lock store, or failed otherwise
};

std::string_view operatorErrorName(OperatorError code);
protocol::Message operatorErrorReply(OperatorError code, std::string_view description);

} // namespace yelk::server

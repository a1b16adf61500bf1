#pragma once

#include "protocol/Message.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace yelk::server {

// Why an operator's request on the admin channel failed, as the "code" of its error reply.
enum class OperatorError
{
    Malformed,      // not a request: not JSON, a field missing or of another kind, a number out of range
    UnknownMessage, // a request the admin channel does not know
    NotFound,       // no session, or no lock, of that number
    Unavailable,    // the server does not offer what was asked (a status page it was not started with)
    Forbidden,      // the caller is neither the server's own user nor root
    ServerFailed,   // the server could not read its lock store, or failed otherwise
};

// A request of the operator's that the server does not carry out; the description says why.
class OperatorFailure : public std::runtime_error
{
public:
    OperatorFailure(OperatorError code, const std::string& description)
        : std::runtime_error(description), m_code(code)
    {
    }
    OperatorError code() const { return m_code; }

private:
    OperatorError m_code;
};

std::string_view operatorErrorName(OperatorError code);
protocol::Message operatorErrorReply(OperatorError code, std::string_view description);

} // namespace yelk::server

/*
 * Turns the reason an operator's request failed into a fixed word, and wraps that word and the
 * description in an error reply.
 */
#include "server/operator/OperatorError.h"

namespace yelk::server {

std::string_view operatorErrorName(OperatorError code)
{
    switch (code) {
    case OperatorError::Malformed:
        return "malformed";
    case OperatorError::UnknownMessage:
        return "unknownMessage";
    case OperatorError::NotFound:
        return "notFound";
    case OperatorError::Unavailable:
        return "unavailable";
    case OperatorError::Forbidden:
        return "forbidden";
    case OperatorError::ServerFailed:
        return "serverFailed";
    }
    // Only a value outside the enumerators gets here; without a default case a compiler can warn
    // about an enumerator left out.
    return {};
}

protocol::Message operatorErrorReply(OperatorError code, std::string_view description)
{
    return {{"type", "error"}, {"code", operatorErrorName(code)}, {"message", description}};
}

} // namespace yelk::server

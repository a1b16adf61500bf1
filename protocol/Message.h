#pragma once

#include "locks/Lock.h"
#include "protocol/FrameParser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Messages of the lock protocol: one JSON object per frame, its kind in the "type" text.
namespace yelk::protocol {

// The protocol version both sides name at the handshake.
// Version 2 runs every session inside TLS 1.3 with the login bound to the TLS channel.
inline constexpr int protocolVersion = 2;
inline constexpr std::uint16_t defaultPort = 47474;

using Message = nlohmann::json;

// A payload that is not a message of this protocol, or a message missing a field: the connection
// must be closed.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A number field that is not a whole number within the field's range. Unlike other protocol
// errors it costs the client only the request: the server answers invalidData and keeps the
// connection.
class InvalidNumber : public ProtocolError
{
public:
    using ProtocolError::ProtocolError;
};

// Parses a payload into an object with a "type" text. Throws ProtocolError, which names the kind
// of fault and its byte offset but quotes none of the payload.
Message decodeMessage(std::string_view payload);
// The frame carrying message.
std::string encodeMessage(const Message& message);
// Appends the frame carrying message to frames, so that a sender gathers several replies in one
// buffer. Throws FrameError, leaving frames as it was.
void appendMessage(std::string& frames, const Message& message);
// The JSON text of message as a frame carries it.
std::string payloadOf(const Message& message);
// The "type" of a message; empty when it has none.
std::string_view messageTypeOf(const Message& message);
// A message of the type named, to which its fields are added.
Message messageOfType(std::string_view type);

// The whole numbers a number field may hold.
struct IntegerRange
{
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
};
inline constexpr IntegerRange slotRange{1};
inline constexpr IntegerRange int32Range{std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()};

// The number when value is a JSON integer within range; none for anything else, a fraction, an
// exponent or a number beyond the range (however large) included.
std::optional<std::int64_t> wholeNumber(const Message& value, IntegerRange range);

// Fields of a received message; each throws ProtocolError naming the field when it is missing or
// of another kind, and the integer fields InvalidNumber for a number outside range.
std::string textField(const Message& message, std::string_view name);
// A text field a message may leave out; empty when it is missing or not text.
std::string optionalTextField(const Message& message, std::string_view name);
std::int64_t integerField(const Message& message, std::string_view name, IntegerRange range = {});
const Message& arrayField(const Message& message, std::string_view name);
std::optional<std::int64_t> optionalIntegerField(const Message& message, std::string_view name,
                                                 IntegerRange range = {});
std::int32_t int32Field(const Message& message, std::string_view name);
// A text field naming one of an enumeration's values, read with parse (locks::parseRole...).
template <class Enum>
Enum enumField(const Message& message, std::string_view name, std::optional<Enum> (*parse)(std::string_view))
{
    const auto value = parse(textField(message, name));
    if (!value)
        throw ProtocolError("The \"" + std::string(name) + "\" field has an unknown value");
    return *value;
}
// A base64 field (salts, nonces, proofs), decoded.
std::vector<std::uint8_t> binaryField(const Message& message, std::string_view name);

// Text a client sent, as a log line, a reply or the sessions view may show it: its first 64
// characters, with invalid UTF-8 and display controls escaped (locks::visibleText).
std::string clientText(std::string_view text);

std::string toBase64(const std::uint8_t* data, std::size_t size);
template <class Bytes> std::string toBase64(const Bytes& bytes)
{
    return toBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Why a request failed, as the "code" of an error reply.
enum class ErrorCode
{
    Malformed,          // not a message of this protocol; the server closes the connection
    UnsupportedVersion, // the handshake named a version the server does not speak; closed
    BadState,           // the request does not fit the session's state (no hello, no open, no challenge)
    UnknownMessage,     // a type this server does not know
    NoLock,             // no attached lock of the model, or not the named one
    LockGone,           // the opened lock has been detached or removed
    WrongKey,           // no proof matched
    NoSeat,             // every network seat of the lock is taken
    NotLoggedIn,        // cells need a login first
    ReadOnly,           // the granted key cannot write
    NotPermitted,       // the server does not allow this over the network (the message says why)
    InvalidData,        // a value the lock cannot hold
    WriteFailed,        // the store did not take the write; nothing was written
    ServerFailed,       // the server could not read its lock store, or failed otherwise
    AccessDenied,       // the server does not serve the client's address; closed
    BindingRefused,     // a login not bound to this TLS connection (none, or another's); closed
    TryLater,           // a proof whose turn after wrong keys from its address is too far off; unjudged
};

std::string_view errorCodeName(ErrorCode code);
std::optional<ErrorCode> parseErrorCode(std::string_view name);
Message errorReply(ErrorCode code, std::string_view description);

// Cell names on the wire: "dataPartition", "counter", "timer", "ntUser".
std::string_view cellName(locks::Cell cell);
std::optional<locks::Cell> parseCell(std::string_view name);

} // namespace yelk::protocol

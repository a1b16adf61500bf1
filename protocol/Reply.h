#pragma once

#include "locks/Lock.h"
#include "protocol/LockRecord.h"
#include "protocol/Message.h"
#include "protocol/Request.h"
#include "protocol/ScramExchange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The server's replies, each a type with its one parse and its one encoding (toMessage), as the
// requests in Request.h. A client reads what it needs and tolerates the rest: the fields it does
// not rely on parse leniently.
namespace yelk::protocol {

// The answer to hello.
struct Welcome
{
    static constexpr std::string_view type = "welcome";
    // None when missing or not a whole number: a server of some other protocol.
    std::optional<std::int64_t> protocol = protocolVersion;
    std::string server{}; // empty when missing or not text

    static Welcome parse(const Message& message);
    Message toMessage() const;
    // Whether it names this protocol version: a server of another one must not be spoken to, even
    // inside TLS.
    bool speaksThisVersion() const { return protocol == protocolVersion; }
    bool operator==(const Welcome&) const = default;
};

// A lock open offers, with its network seats and how many are in use.
struct SeatCount
{
    std::int64_t slot = 0;
    std::int32_t seats = 0;
    std::int32_t onLineUsers = 0;
    bool operator==(const SeatCount&) const = default;
};

// The answer to open.
struct Opened
{
    static constexpr std::string_view type = "opened";
    // None when missing or unknown: a client takes the locks as they come.
    std::optional<locks::Model> model{};
    std::vector<SeatCount> locks{};

    static Opened parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Opened&) const = default;
};

// The answer to login. Parsing refuses (RefusedChallenge) candidates a client must not follow.
struct Challenge
{
    static constexpr std::string_view type = "challenge";
    std::string nonce{};
    // Empty when missing or not text: a challenge a client refuses.
    std::string channelBinding{};
    std::vector<LoginCandidate> candidates{};

    static Challenge parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Challenge&) const = default;
};

// The answer to a proof that opened a lock with a seat free.
struct LoggedIn
{
    static constexpr std::string_view type = "loggedIn";
    std::int64_t lock = 0;
    locks::KeyRole role = locks::KeyRole::Read;
    // The server's SCRAM signature: it proves the server holds the key's verifier.
    std::vector<std::uint8_t> signature{};
    std::int32_t seats = 0;
    std::int32_t onLineUsers = 0; // this session included
    // The login token for the next login; none when missing or not base64 text.
    std::optional<std::vector<std::uint8_t>> token{};

    static LoggedIn parse(const Message& message);
    Message toMessage() const;
    bool operator==(const LoggedIn&) const = default;
};

struct Written
{
    static constexpr std::string_view type = "written";
    static Written parse(const Message&) { return {}; }
    Message toMessage() const;
    // The whole frame, encoded once: every write that landed is answered with it.
    static const std::string& frame();
    bool operator==(const Written&) const = default;
};

struct Pong
{
    static constexpr std::string_view type = "pong";
    static Pong parse(const Message&) { return {}; }
    Message toMessage() const;
    bool operator==(const Pong&) const = default;
};

// A refused request. Every field is read leniently: a client shows what it can of a refusal.
struct ErrorReply
{
    static constexpr std::string_view type = "error";
    // None when missing or of a kind this side does not know.
    std::optional<ErrorCode> code{};
    std::optional<std::string> message{};
    // tryLater: milliseconds until the address's next turn.
    std::optional<std::int64_t> retryAfter{};
    // unsupportedVersion: the versions the server speaks.
    std::vector<std::int64_t> supported{};

    static ErrorReply parse(const Message& message);
    Message toMessage() const;
    bool operator==(const ErrorReply&) const = default;
};

// Bye answers bye.
using Reply = std::variant<Welcome, Opened, Challenge, LoggedIn, LockState, Written, Pong, Bye, ErrorReply>;

// Throws ProtocolError for a type that is no reply.
Reply parseReply(const Message& message);
Reply parseReply(std::string_view payload);
Message toMessage(const Reply& reply);

} // namespace yelk::protocol

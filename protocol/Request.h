#pragma once

#include "auth/Scram.h"
#include "locks/Lock.h"
#include "protocol/Message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The requests a client sends, each a type with its one parse (from the decoded message, throwing
// ProtocolError or InvalidNumber as the field readers do) and its one encoding (toMessage), used by
// the server and the client alike.
namespace yelk::protocol {

// The greeting that opens a session: the protocol version, and names the server only shows.
struct Hello
{
    static constexpr std::string_view type = "hello";
    std::int64_t protocol = protocolVersion;
    // Empty when missing or not text: a client need not name itself.
    std::string client{};
    std::string host{};
    std::string process{};

    static Hello parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Hello&) const = default;
};

// Chooses the locks a login may open: of a model, or the one in a slot.
struct Open
{
    static constexpr std::string_view type = "open";
    locks::Model model = locks::Model::Classic;
    std::optional<std::int64_t> lock{};

    static Open parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Open&) const = default;
};

// Asks for a challenge.
struct Login
{
    static constexpr std::string_view type = "login";
    std::string nonce{};
    // The channel binding the client offers (channelBindingType); empty when missing or not text,
    // which a server refuses.
    std::string channelBinding{};

    static Login parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Login&) const = default;
};

// A client's proof of its key for one candidate of a challenge.
struct KeyProof
{
    std::int64_t slot = 0;
    locks::KeyRole role = locks::KeyRole::Read;
    auth::Digest proof{};
    bool operator==(const KeyProof&) const = default;
};

// Answers a challenge: a proof for each candidate, made on the TLS connection named by
// channelBinding, with the login token of an earlier login if the client has one.
struct Proof
{
    static constexpr std::string_view type = "proof";
    std::string channelBinding{};
    std::vector<KeyProof> proofs{};
    std::optional<std::vector<std::uint8_t>> token{};

    static Proof parse(const Message& message);
    Message toMessage() const;
    bool operator==(const Proof&) const = default;
};

struct Read
{
    static constexpr std::string_view type = "read";
    static Read parse(const Message&) { return {}; }
    Message toMessage() const;
    bool operator==(const Read&) const = default;
    // The frame of a read as this library encodes it. Reads are most of the traffic: clients send this
    // frame as it is, and the server takes a payload equal to it without decoding.
    static const std::string& frame();
};

struct Write
{
    static constexpr std::string_view type = "write";
    locks::Cell cell = locks::Cell::DataPartition;
    // None: a value no cell can hold (a fraction, a number beyond 32 bits, a list...), which costs
    // the client only the request.
    std::optional<locks::CellValue> value{};

    static Write parse(const Message& message);
    // A write of a whole number spelled exactly as encodeMessage spells it, as the network client
    // sends one, read without building a document; none for any other spelling, or a number beyond
    // 32 bits, which parse() then reads (or refuses) in full.
    static std::optional<Write> fromPlain(std::string_view payload);
    Message toMessage() const;
    bool operator==(const Write&) const = default;
};

struct Ping
{
    static constexpr std::string_view type = "ping";
    static Ping parse(const Message&) { return {}; }
    Message toMessage() const;
    bool operator==(const Ping&) const = default;
};

// Ends the session; the server answers with a bye of its own.
struct Bye
{
    static constexpr std::string_view type = "bye";
    static Bye parse(const Message&) { return {}; }
    Message toMessage() const;
    bool operator==(const Bye&) const = default;
};

// A request of a type this protocol does not know: the server answers unknownMessage.
struct UnknownRequest
{
    std::string type{};
    Message toMessage() const;
    bool operator==(const UnknownRequest&) const = default;
};

using Request = std::variant<Hello, Open, Login, Proof, Read, Write, Ping, Bye, UnknownRequest>;

// The kind of a request: its alternative's position in Request, UnknownRequest's for any type this
// protocol does not know. A number, so that requests are counted by kind without comparing texts.
using RequestKind = std::size_t;
inline constexpr std::size_t requestKinds = std::variant_size_v<Request>;

// The type text of each kind's requests, in Request's order; empty for UnknownRequest's.
inline constexpr std::array<std::string_view, requestKinds> requestTypes =
    []<class... Alternatives>(std::type_identity<std::variant<Alternatives...>>) {
        const auto typeOf = []<class Alternative>(std::type_identity<Alternative>) {
            if constexpr (requires { Alternative::parse(std::declval<const Message&>()); })
                return std::string_view(Alternative::type);
            else
                return std::string_view();
        };
        return std::array<std::string_view, sizeof...(Alternatives)>{
            typeOf(std::type_identity<Alternatives>{})...};
    }(std::type_identity<Request>{});

template <class Alternative>
inline constexpr RequestKind requestKind =
    []<class... Alternatives>(std::type_identity<std::variant<Alternatives...>>) {
        constexpr std::array<bool, sizeof...(Alternatives)> same{
            std::is_same_v<Alternative, Alternatives>...};
        RequestKind kind = 0;
        while (kind < same.size() && !same[kind])
            ++kind;
        return kind;
    }(std::type_identity<Request>{});

// The kind of a request of type.
RequestKind requestKindOf(std::string_view type);

Request parseRequest(const Message& message);
// Decodes payload (decodeMessage) and parses the request.
Request parseRequest(std::string_view payload);
Message toMessage(const Request& request);

// The frame carrying message: any request or reply type.
template <class Typed> std::string encode(const Typed& message)
{
    return encodeMessage(toMessage(message));
}
template <class Typed>
requires requires(const Typed& typed)
{
    typed.toMessage();
}
Message toMessage(const Typed& message)
{
    return message.toMessage();
}

// The alternative of Variant whose type is the message's; fallback(type) when none is.
template <class Variant, class Fallback> Variant parseAlternative(const Message& message, Fallback fallback)
{
    const std::string_view type = messageTypeOf(message);
    std::optional<Variant> parsed{};
    const auto tryOne = [&]<class Alternative>(std::type_identity<Alternative>) {
        if constexpr (requires { Alternative::parse(message); }) {
            if (!parsed && type == Alternative::type)
                parsed.emplace(Alternative::parse(message));
        }
    };
    [&]<class... Alternatives>(std::type_identity<std::variant<Alternatives...>>) {
        (tryOne(std::type_identity<Alternatives>{}), ...);
    }(std::type_identity<Variant>{});
    if (parsed)
        return std::move(*parsed);
    return fallback(type);
}

} // namespace yelk::protocol

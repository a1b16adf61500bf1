#include "protocol/Request.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace yelk::protocol {

namespace {

// Any positive 32-bit version parses, not just protocolVersion, so a greeting from another version
// still yields a Hello whose number can be compared and answered.
constexpr IntegerRange versionRange{1, std::numeric_limits<std::int32_t>::max()};

// The size is checked before the copy because std::ranges::copy writes as many bytes as it is
// given: a longer proof would run past the fixed array, a shorter one would leave zeros at its
// end.
auth::Digest digestOf(const std::vector<std::uint8_t>& bytes)
{
    auth::Digest digest{};
    if (bytes.size() != digest.size())
        throw ProtocolError("A proof must be " + std::to_string(digest.size()) + " bytes");
    std::ranges::copy(bytes, digest.begin());
    return digest;
}

} // namespace

Hello Hello::parse(const Message& message)
{
    Hello hello;
    hello.protocol = integerField(message, "protocol", versionRange);
    hello.client = optionalTextField(message, "client");
    hello.host = optionalTextField(message, "host");
    hello.process = optionalTextField(message, "process");
    return hello;
}

Message Hello::toMessage() const
{
    return {{"type", type}, {"protocol", protocol}, {"client", client}, {"host", host}, {"process", process}};
}

Open Open::parse(const Message& message)
{
    const auto model = locks::parseModel(textField(message, "model"));
    if (!model)
        throw ProtocolError("The open message names an unknown lock model");
    // An absent lock stays none and so selects by model; slotRange bounds one that is given.
    return {*model, optionalIntegerField(message, "lock", slotRange)};
}

Message Open::toMessage() const
{
    Message message{{"type", type}, {"model", locks::modelName(model)}};
    // The field is left out rather than written as null, so that parse reads none back.
    if (lock)
        message["lock"] = *lock;
    return message;
}

Login Login::parse(const Message& message)
{
    Login login;
    login.channelBinding = optionalTextField(message, "channelBinding");
    login.nonce = textField(message, "nonce");
    return login;
}

Message Login::toMessage() const
{
    return {{"type", type}, {"nonce", nonce}, {"channelBinding", channelBinding}};
}

Proof Proof::parse(const Message& message)
{
    Proof proof;
    // One bad entry throws away the whole message: no proof is taken from a list that is only
    // partly readable. An empty list passes here and leaves proofs empty.
    for (const Message& entry : arrayField(message, "proofs")) {
        if (!entry.is_object())
            throw ProtocolError("A proof entry is not an object");
        const auto role = locks::parseRole(textField(entry, "role"));
        if (!role)
            throw ProtocolError("A proof entry names an unknown key role");
        proof.proofs.push_back({integerField(entry, "lock"), *role, digestOf(binaryField(entry, "proof"))});
    }
    proof.channelBinding = textField(message, "channelBinding");
    // A missing token means the client has none. One that is present goes through the same strict
    // reader as the proofs, unlike a LoggedIn reply's token, which is lenient.
    if (message.contains("token"))
        proof.token = binaryField(message, "token");
    return proof;
}

Message Proof::toMessage() const
{
    Message entries = Message::array();
    for (const KeyProof& entry : proofs)
        entries.push_back(
            {{"lock", entry.slot}, {"role", locks::roleName(entry.role)}, {"proof", toBase64(entry.proof)}});
    Message message{{"type", type}, {"channelBinding", channelBinding}, {"proofs", std::move(entries)}};
    if (token)
        message["token"] = toBase64(*token);
    return message;
}

Message Read::toMessage() const
{
    return messageOfType(type);
}

const std::string& Read::frame()
{
    // Encoded on the first call and kept for the life of the program, so the reference stays
    // valid; C++ makes this first initialisation happen once even when threads race to it.
    static const std::string encoded = encodeMessage(Read{}.toMessage());
    return encoded;
}

Write Write::parse(const Message& message)
{
    Write write;
    const auto cell = parseCell(textField(message, "cell"));
    if (!cell)
        throw ProtocolError("The write message names an unknown cell");
    write.cell = *cell;
    // A missing value is a malformed message, but a value of the wrong kind is not: 1.5 or
    // 3000000000 matches neither branch below and leaves write.value none, for the caller to
    // refuse.
    const auto value = message.find("value");
    if (value == message.end())
        throw ProtocolError("The write message has no \"value\" field");
    if (value->is_string())
        write.value = value->get<std::string>();
    else if (const auto number = wholeNumber(*value, int32Range))
        write.value = static_cast<std::int32_t>(*number);
    return write;
}

std::optional<Write> Write::fromPlain(std::string_view payload)
{
    constexpr std::string_view head = R"({"cell":")";
    constexpr std::string_view middle = R"(","type":"write","value":)";
    if (!payload.starts_with(head) || !payload.ends_with('}'))
        return std::nullopt;
    payload.remove_prefix(head.size());
    payload.remove_suffix(1);
    const std::size_t nameEnd = payload.find('"');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    const auto cell = parseCell(payload.substr(0, nameEnd));
    if (!cell || !payload.substr(nameEnd).starts_with(middle))
        return std::nullopt;
    const std::string_view number = payload.substr(nameEnd + middle.size());
    // JSON spells a number without leading zeros, and no "-0".
    const std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
    if (digits.empty() || (digits[0] == '0' && number.size() > 1))
        return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return Write{*cell, value};
}

Message Write::toMessage() const
{
    // The null holds the field's place when there is no value, because parse throws if "value" is
    // absent.
    Message message{{"type", type}, {"cell", cellName(cell)}, {"value", nullptr}};
    if (value)
        std::visit([&message](const auto& held) { message["value"] = held; }, *value);
    return message;
}

Message Ping::toMessage() const
{
    return messageOfType(type);
}

Message Bye::toMessage() const
{
    return messageOfType(type);
}

Message UnknownRequest::toMessage() const
{
    return messageOfType(type);
}

// Checks at compile time that requestTypes and requestKind count positions alike: Read is the
// fifth alternative, so its kind is 4 and entry 4 must be "read". Reordering Request moves both
// together.
static_assert(requestTypes[requestKind<Read>] == Read::type &&
              requestTypes[requestKind<UnknownRequest>].empty());

RequestKind requestKindOf(std::string_view type)
{
    // The position in the table is the kind: "write" stops at 5, while a type found nowhere, or an
    // empty one, ends as UnknownRequest's 8.
    for (RequestKind kind = 0; kind < requestKinds; ++kind) {
        if (!requestTypes[kind].empty() && requestTypes[kind] == type)
            return kind;
    }
    return requestKind<UnknownRequest>;
}

Request parseRequest(const Message& message)
{
    // UnknownRequest has no parse, so parseAlternative never tries it and reaches it only through
    // this fallback, which copies the type text out of the message.
    return parseAlternative<Request>(message,
                                     [](std::string_view type) { return UnknownRequest{std::string(type)}; });
}

Request parseRequest(std::string_view payload)
{
    return parseRequest(decodeMessage(payload));
}

// The header's toMessage template asks for a toMessage member, which a variant lacks, so a Request
// comes here and each single request type goes there.
Message toMessage(const Request& request)
{
    return std::visit([](const auto& typedRequest) { return typedRequest.toMessage(); }, request);
}

} // namespace yelk::protocol

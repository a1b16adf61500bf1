#include "protocol/Reply.h"

namespace yelk::protocol {

Welcome Welcome::parse(const Message& message)
{
    Welcome welcome;
    const auto version = message.find("protocol");
    welcome.protocol = version == message.end() ? std::nullopt : wholeNumber(*version, {});
    welcome.server = optionalTextField(message, "server");
    return welcome;
}

Message Welcome::toMessage() const
{
    Message message{{"type", type}, {"server", server}};
    if (protocol)
        message["protocol"] = *protocol;
    return message;
}

Opened Opened::parse(const Message& message)
{
    Opened opened;
    opened.model = locks::parseModel(optionalTextField(message, "model"));
    for (const Message& entry : arrayField(message, "locks")) {
        opened.locks.push_back(
            {integerField(entry, "lock"), int32Field(entry, "seats"), int32Field(entry, "onLineUsers")});
    }
    return opened;
}

Message Opened::toMessage() const
{
    Message entries = Message::array();
    for (const SeatCount& entry : locks)
        entries.push_back({{"lock", entry.slot}, {"seats", entry.seats}, {"onLineUsers", entry.onLineUsers}});
    Message message{{"type", type}, {"locks", std::move(entries)}};
    if (model)
        message["model"] = locks::modelName(*model);
    return message;
}

Challenge Challenge::parse(const Message& message)
{
    Challenge challenge;
    challenge.nonce = textField(message, "nonce");
    challenge.channelBinding = optionalTextField(message, "channelBinding");
    challenge.candidates = candidatesFromMessage(arrayField(message, "candidates"));
    return challenge;
}

Message Challenge::toMessage() const
{
    return {{"type", type},
            {"nonce", nonce},
            {"channelBinding", channelBinding},
            {"candidates", candidatesToMessage(candidates)}};
}

LoggedIn LoggedIn::parse(const Message& message)
{
    LoggedIn granted;
    granted.lock = integerField(message, "lock");
    granted.role = enumField(message, "role", &locks::parseRole);
    granted.seats = int32Field(message, "seats");
    granted.onLineUsers = int32Field(message, "onLineUsers");
    granted.signature = binaryField(message, "signature");
    if (const auto token = message.find("token"); token != message.end() && token->is_string()) {
        try {
            granted.token = binaryField(message, "token");
        } catch (const ProtocolError&) {
            // Not a token this client could present: the next login goes without one.
        }
    }
    return granted;
}

Message LoggedIn::toMessage() const
{
    Message message{{"type", type},
                    {"lock", lock},
                    {"role", locks::roleName(role)},
                    {"signature", toBase64(signature)},
                    {"seats", seats},
                    {"onLineUsers", onLineUsers}};
    if (token)
        message["token"] = toBase64(*token);
    return message;
}

Message Written::toMessage() const
{
    return messageOfType(type);
}

const std::string& Written::frame()
{
    static const std::string encoded = encodeMessage(Written{}.toMessage());
    return encoded;
}

Message Pong::toMessage() const
{
    return messageOfType(type);
}

ErrorReply ErrorReply::parse(const Message& message)
{
    ErrorReply error;
    if (const auto code = message.find("code"); code != message.end() && code->is_string())
        error.code = parseErrorCode(code->get_ref<const std::string&>());
    if (const auto text = message.find("message"); text != message.end() && text->is_string())
        error.message = text->get<std::string>();
    if (const auto wait = message.find("retryAfter"); wait != message.end())
        error.retryAfter = wholeNumber(*wait, {});
    if (const auto versions = message.find("supported"); versions != message.end() && versions->is_array()) {
        for (const Message& version : *versions) {
            if (const auto number = wholeNumber(version, {}))
                error.supported.push_back(*number);
        }
    }
    return error;
}

Message ErrorReply::toMessage() const
{
    Message reply = messageOfType(type);
    if (code)
        reply["code"] = errorCodeName(*code);
    if (message)
        reply["message"] = *message;
    if (retryAfter)
        reply["retryAfter"] = *retryAfter;
    if (!supported.empty())
        reply["supported"] = supported;
    return reply;
}

Message errorReply(ErrorCode code, std::string_view description)
{
    return ErrorReply{code, std::string(description)}.toMessage();
}

Reply parseReply(const Message& message)
{
    return parseAlternative<Reply>(message, [](std::string_view type) -> Reply {
        throw ProtocolError("Unknown reply type \"" + clientText(type) + "\"");
    });
}

Reply parseReply(std::string_view payload)
{
    return parseReply(decodeMessage(payload));
}

Message toMessage(const Reply& reply)
{
    return std::visit([](const auto& typedReply) { return typedReply.toMessage(); }, reply);
}

} // namespace yelk::protocol

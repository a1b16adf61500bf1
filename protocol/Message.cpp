#include "protocol/Message.h"

#include <sodium.h>

#include <array>
#include <utility>

namespace yelk::protocol {

namespace {

// Messages are flat; the limit keeps a hostile payload from nesting deeply.
constexpr int maxDepth = 4;

constexpr std::array<std::pair<ErrorCode, std::string_view>, 14> errorNames{{
    {ErrorCode::Malformed, "malformed"},
    {ErrorCode::UnsupportedVersion, "unsupportedVersion"},
    {ErrorCode::BadState, "badState"},
    {ErrorCode::UnknownMessage, "unknownMessage"},
    {ErrorCode::NoLock, "noLock"},
    {ErrorCode::LockGone, "lockGone"},
    {ErrorCode::WrongKey, "wrongKey"},
    {ErrorCode::NoSeat, "noSeat"},
    {ErrorCode::NotLoggedIn, "notLoggedIn"},
    {ErrorCode::ReadOnly, "readOnly"},
    {ErrorCode::InvalidData, "invalidData"},
    {ErrorCode::WriteFailed, "writeFailed"},
    {ErrorCode::ServerFailed, "serverFailed"},
    {ErrorCode::AccessDenied, "accessDenied"},
}};

constexpr std::array<std::pair<store::Cell, std::string_view>, 4> cellNames{{
    {store::Cell::DataPartition, "dataPartition"},
    {store::Cell::Counter, "counter"},
    {store::Cell::Timer, "timer"},
    {store::Cell::NtUser, "ntUser"},
}};

template <class Table, class Key> auto nameIn(const Table& table, Key key)
{
    for (const auto& [value, name] : table) {
        if (value == key)
            return name;
    }
    return std::string_view();
}

template <class Table>
auto valueIn(const Table& table, std::string_view name)
    -> std::optional<typename Table::value_type::first_type>
{
    for (const auto& [value, entry] : table) {
        if (entry == name)
            return value;
    }
    return std::nullopt;
}

const Message& field(const Message& message, std::string_view name)
{
    const auto found = message.find(name);
    if (found == message.end())
        throw ProtocolError("The " + std::string(messageTypeOf(message)) + " message has no \"" +
                            std::string(name) + "\" field");
    return *found;
}

[[noreturn]] void wrongKind(const Message& message, std::string_view name, std::string_view kind)
{
    throw ProtocolError("The \"" + std::string(name) + "\" field of the " +
                        std::string(messageTypeOf(message)) + " message must be " + std::string(kind));
}

} // namespace

std::string_view messageTypeOf(const Message& message)
{
    const auto found = message.find("type");
    if (found == message.end() || !found->is_string())
        return {};
    return found->get_ref<const std::string&>();
}

Message decodeMessage(std::string_view payload)
{
    Message message;
    try {
        message = Message::parse(payload, [](int depth, Message::parse_event_t, Message&) {
            if (depth > maxDepth)
                throw ProtocolError("The message nests deeper than " + std::to_string(maxDepth) + " levels");
            return true;
        });
    } catch (const Message::exception& error) {
        throw ProtocolError(std::string("The message is not valid JSON: ") + error.what());
    }
    if (!message.is_object())
        throw ProtocolError("The message is not a JSON object");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>().empty())
        throw ProtocolError("The message has no \"type\" text");
    return message;
}

std::string encodeMessage(const Message& message)
{
    // Text that is not UTF-8 is sent with replacement characters rather than not at all.
    return encodeFrame(message.dump(-1, ' ', false, Message::error_handler_t::replace));
}

std::string textField(const Message& message, std::string_view name)
{
    const Message& value = field(message, name);
    if (!value.is_string())
        wrongKind(message, name, "text");
    return value.get<std::string>();
}

std::int64_t integerField(const Message& message, std::string_view name)
{
    const Message& value = field(message, name);
    if (!value.is_number_integer())
        wrongKind(message, name, "an integer");
    return value.get<std::int64_t>();
}

const Message& arrayField(const Message& message, std::string_view name)
{
    const Message& value = field(message, name);
    if (!value.is_array())
        wrongKind(message, name, "a list");
    return value;
}

std::optional<std::int64_t> optionalIntegerField(const Message& message, std::string_view name)
{
    if (const auto found = message.find(name); found == message.end() || found->is_null())
        return std::nullopt;
    return integerField(message, name);
}

std::vector<std::uint8_t> binaryField(const Message& message, std::string_view name)
{
    const std::string text = textField(message, name);
    if (text.empty())
        return {}; // no bytes; libsodium must not be handed an empty buffer
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t size = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        wrongKind(message, name, "base64 text");
    bytes.resize(size);
    return bytes;
}

std::string toBase64(const std::uint8_t* data, std::size_t size)
{
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

std::string_view errorCodeName(ErrorCode code)
{
    return nameIn(errorNames, code);
}

std::optional<ErrorCode> parseErrorCode(std::string_view name)
{
    return valueIn(errorNames, name);
}

Message errorReply(ErrorCode code, std::string_view description)
{
    return {{"type", "error"}, {"code", errorCodeName(code)}, {"message", description}};
}

std::string_view cellName(store::Cell cell)
{
    return nameIn(cellNames, cell);
}

std::optional<store::Cell> parseCell(std::string_view name)
{
    return valueIn(cellNames, name);
}

} // namespace yelk::protocol

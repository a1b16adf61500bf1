#include "protocol/Message.h"

#include "auth/Base64.h"
#include "locks/Utf8Text.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <utility>

namespace yelk::protocol {

namespace {

// Messages are flat; the limit keeps a hostile payload from nesting deeply.
constexpr int maxDepth = 4;
constexpr std::size_t maxClientTextLength = 64;

constexpr std::array<std::pair<ErrorCode, std::string_view>, 17> errorNames{{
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
    {ErrorCode::NotPermitted, "notPermitted"},
    {ErrorCode::InvalidData, "invalidData"},
    {ErrorCode::WriteFailed, "writeFailed"},
    {ErrorCode::ServerFailed, "serverFailed"},
    {ErrorCode::AccessDenied, "accessDenied"},
    {ErrorCode::BindingRefused, "bindingRefused"},
    {ErrorCode::TryLater, "tryLater"},
}};

constexpr std::array<std::pair<locks::Cell, std::string_view>, 4> cellNames{{
    {locks::Cell::DataPartition, "dataPartition"},
    {locks::Cell::Counter, "counter"},
    {locks::Cell::Timer, "timer"},
    {locks::Cell::NtUser, "ntUser"},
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

// "the open message", or "an entry of a list" for an object inside a message, which has no type.
std::string objectText(const Message& message)
{
    const std::string_view type = messageTypeOf(message);
    if (type.empty())
        return "an entry of a list";
    return "the " + clientText(type) + " message";
}

const Message& field(const Message& message, std::string_view name)
{
    const auto found = message.find(name);
    if (found == message.end()) {
        std::string text = objectText(message) + " has no \"" + std::string(name) + "\" field";
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        throw ProtocolError(text);
    }
    return *found;
}

// "The "lock" field of the open message", for errors.
std::string fieldText(const Message& message, std::string_view name)
{
    return "The \"" + std::string(name) + "\" field of " + objectText(message);
}

[[noreturn]] void wrongKind(const Message& message, std::string_view name, std::string_view kind)
{
    throw ProtocolError(fieldText(message, name) + " must be " + std::string(kind));
}

// Builds the tree through the library's public SAX interface, with the depth limit, and accounts
// for a parse error by its kind and byte offset: the library's own messages quote the payload, a
// client's bytes.
class BoundedParser
{
public:
    BoundedParser(Message& root, std::size_t size) : m_root(root), m_size(size) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Message::number_integer_t value) { return add(value); }
    bool number_unsigned(Message::number_unsigned_t value) { return add(value); }
    bool number_float(Message::number_float_t value, const Message::string_t&) { return add(value); }
    bool string(Message::string_t& value) { return add(std::move(value)); }
    bool binary(Message::binary_t& value) { return add(Message::binary(std::move(value))); }
    bool start_object(std::size_t) { return deeper() && open(Message::object()); }
    bool key(Message::string_t& name)
    {
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return deeper() && open(Message::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error)
    {
        // The position counts the bytes read, the offending one included.
        const std::size_t offset = position == 0 ? 0 : position - 1;
        if (offset >= m_size)
            m_fault = "it ends before the JSON value does";
        else if (error.id == 406) // out_of_range: a number beyond what a double holds
            m_fault = "a number too large at byte " + std::to_string(offset);
        else
            m_fault = "a syntax error at byte " + std::to_string(offset);
        return false;
    }

    const std::string& fault() const { return m_fault; }

private:
    bool deeper()
    {
        if (m_open.size() < maxDepth)
            return true;
        m_fault = "it nests deeper than " + std::to_string(maxDepth) + " levels";
        return false;
    }
    // Places value in the innermost open object or list, or as the root; returns where it went.
    Message* place(Message&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Message& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Message& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool add(Message&& value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Message&& container)
    {
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Message& m_root;
    std::size_t m_size;
    // The objects and lists being filled, outermost first; each stays put while it is open, as
    // values are only added to the innermost one.
    std::vector<Message*> m_open;
    Message::string_t m_key;
    std::string m_fault;
};

// The offset of the first byte that is not UTF-8; none when all of text is.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (!locks::nextCodePoint(text, at))
            return start;
    }
    return std::nullopt;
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
    if (const auto offset = firstInvalidUtf8(payload))
        throw ProtocolError("The message is not valid UTF-8: a bad sequence at byte " +
                            std::to_string(*offset));
    Message message;
    BoundedParser parser(message, payload.size());
    if (!Message::sax_parse(payload, &parser))
        throw ProtocolError("The message is not valid JSON: " + parser.fault());
    if (!message.is_object())
        throw ProtocolError("The message is not a JSON object");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>().empty())
        throw ProtocolError("The message has no \"type\" text");
    return message;
}

std::string encodeMessage(const Message& message)
{
    std::string frame;
    appendMessage(frame, message);
    return frame;
}

std::string payloadOf(const Message& message)
{
    // Text that is not UTF-8 is sent with replacement characters rather than not at all.
    return message.dump(-1, ' ', false, Message::error_handler_t::replace);
}

void appendMessage(std::string& frames, const Message& message)
{
    const std::size_t start = frames.size();
    frames.append(frameHeaderSize, '\0');
    // The library's public API serializes into a string of its own only, hence the one copy.
    frames += payloadOf(message);
    try {
        const auto header = frameHeader(frames.size() - start - frameHeaderSize);
        frames.replace(start, header.size(), header.data(), header.size());
    } catch (const FrameError&) {
        frames.resize(start);
        throw;
    }
}

std::string optionalTextField(const Message& message, std::string_view name)
{
    const auto found = message.find(name);
    if (found == message.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

Message messageOfType(std::string_view type)
{
    return {{"type", type}};
}

std::string textField(const Message& message, std::string_view name)
{
    const Message& value = field(message, name);
    if (!value.is_string())
        wrongKind(message, name, "text");
    return value.get<std::string>();
}

std::optional<std::int64_t> wholeNumber(const Message& value, IntegerRange range)
{
    const auto inRange = [range](auto number) -> std::optional<std::int64_t> {
        if (std::cmp_less(number, range.min) || std::cmp_greater(number, range.max))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    };
    if (value.is_number_unsigned())
        return inRange(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return inRange(value.get<std::int64_t>());
    return std::nullopt;
}

std::int64_t integerField(const Message& message, std::string_view name, IntegerRange range)
{
    const Message& value = field(message, name);
    if (!value.is_number())
        wrongKind(message, name, "a whole number");
    const auto number = wholeNumber(value, range);
    if (!number)
        throw InvalidNumber(fieldText(message, name) + " must be a whole number from " +
                            std::to_string(range.min) + " to " + std::to_string(range.max));
    return *number;
}

std::int32_t int32Field(const Message& message, std::string_view name)
{
    return static_cast<std::int32_t>(integerField(message, name, int32Range));
}

const Message& arrayField(const Message& message, std::string_view name)
{
    const Message& value = field(message, name);
    if (!value.is_array())
        wrongKind(message, name, "a list");
    return value;
}

std::optional<std::int64_t> optionalIntegerField(const Message& message, std::string_view name,
                                                 IntegerRange range)
{
    if (const auto found = message.find(name); found == message.end() || found->is_null())
        return std::nullopt;
    return integerField(message, name, range);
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

std::string clientText(std::string_view text)
{
    return locks::visibleText(text, maxClientTextLength);
}

std::string toBase64(const std::uint8_t* data, std::size_t size)
{
    return auth::toBase64({data, size});
}

std::string_view errorCodeName(ErrorCode code)
{
    return nameIn(errorNames, code);
}

std::optional<ErrorCode> parseErrorCode(std::string_view name)
{
    return valueIn(errorNames, name);
}

std::string_view cellName(locks::Cell cell)
{
    return nameIn(cellNames, cell);
}

std::optional<locks::Cell> parseCell(std::string_view name)
{
    return valueIn(cellNames, name);
}

} // namespace yelk::protocol

/*
 * Converts between UTF-16 text and integers. textToInt hands the text to a parser that answers a
 * rejected text with an empty optional, and turns that answer into a ConversionError quoting the
 * whole text. intToText goes the other way through std::to_string.
 */
#include "convert/TextNumber.h"

#include "convert/WideText.h"

#include <optional>

namespace yelk::convert {

namespace {
int digitValue(char16_t c, int base)
{
    // 99 is above either base, so a character that is no digit fails the same final test as a
    // digit too large for the base, such as 'a' in decimal.
    int value = 99;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < base ? value : -1;
}

std::optional<std::int32_t> parse(std::u16string_view text)
{
    std::size_t i = text.find_first_not_of(u' ');
    if (i == std::u16string_view::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-')
        negative = text[i++] == u'-';
    const auto rest = text.substr(i);
    int base = 10;
    if (rest.starts_with(u"0x") || rest.starts_with(u"0X"))
        base = 16, i += 2;
    else if (rest.starts_with(u"$") || rest.starts_with(u"x") || rest.starts_with(u"X"))
        base = 16, i += 1;
    // Nothing is left after the sign or prefix, so "-" and "$" are rejected and not read as 0.
    if (i == text.size())
        return std::nullopt;
    // Decimal values may reach 2^31 (the magnitude of the most negative value), hexadecimal 2^32 - 1.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // Tested after each digit, so the magnitude stays below 2^36 and cannot overflow 64 bits,
        // however long the text is.
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negating in unsigned arithmetic wraps without overflow: "-2147483648" has the pattern
    // 0x80000000, which is its own negation and converts to the lowest value. "$FFFFFFFF" gives -1
    // and "-$FFFFFFFF" gives 1.
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}
} // namespace

ConversionError::ConversionError(std::u16string_view text)
    : com::Failure("'" + toUtf8(text) + "' is not a valid integer value")
{
}

std::int32_t textToInt(std::u16string_view text)
{
    if (const auto value = parse(text))
        return *value;
    throw ConversionError(text);
}

std::u16string intToText(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    // Digits and '-' are ASCII, so each char widens to one UTF-16 unit.
    return std::u16string(digits.begin(), digits.end());
}

} // namespace yelk::convert

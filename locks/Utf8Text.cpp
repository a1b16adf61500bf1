/*
 * Decodes UTF-8 strictly and builds on that to count characters and to make outside text fit for
 * display; it also trims, escapes markup and parses integers. nextCodePoint is the one decoder:
 * utf8Length stops at its first failure, while visibleText carries on after it. Both rely on it
 * moving the position forward on each call, failures included, or their loops would not end.
 */
#include "locks/Utf8Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace yelk::locks {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// Characters that move, hide or reorder the text around them rather than show.
constexpr std::array<std::pair<char32_t, char32_t>, 10> hiddenRanges{{
    {0x00, 0x1F},     // C0 controls: line feeds, tabs, terminal escapes
    {0x7F, 0x9F},     // DEL and the C1 controls (U+0085 next line among them)
    {0xAD, 0xAD},     // soft hyphen
    {0x061C, 0x061C}, // Arabic letter mark
    {0x180E, 0x180E}, // Mongolian vowel separator
    {0x200B, 0x200F}, // zero-width characters, left-to-right and right-to-left marks
    {0x2028, 0x202E}, // line and paragraph separators, bidirectional embeddings and overrides
    {0x2060, 0x206F}, // word joiner, invisible operators, bidirectional isolates
    {0xFEFF, 0xFEFF}, // zero-width no-break space
    {0xFFF9, 0xFFFB}, // interlinear annotation
}};

bool hidden(char32_t code)
{
    return std::ranges::any_of(
        hiddenRanges, [code](const auto& range) { return code >= range.first && code <= range.second; });
}

// "\u202e": four lowercase hex digits, as JSON writes an escape.
void appendEscape(std::string& out, char32_t code)
{
    // Eight hex digits hold any 32-bit value, so to_chars cannot run out of room.
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.begin(), digits.end(), static_cast<unsigned>(code), 16).ptr;
    const auto length = static_cast<std::size_t>(end - digits.begin());
    out += "\\u";
    out.append(4 - std::min<std::size_t>(length, 4), '0');
    out.append(digits.data(), length);
}

} // namespace

std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at, Resume resume)
{
    const std::size_t start = at;
    // The caller must pass a position inside the text, as this byte is read unchecked.
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80)
        return lead;
    int length = 0;
    char32_t code = 0;
    // The smallest code that needs a sequence of this length; anything lower is an overlong form.
    // length counts the continuation bytes, without the lead. C3 A9 has length 1 and yields 0x03
    // shifted left by six, or 0x29, which is 0xE9.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 1, code = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 2, code = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 3, code = lead & 0x07, minimum = 0x10000;
    else
        return std::nullopt;
    for (int k = 0; k < length; ++k, ++at) {
        // For E2 82 41 the third byte is no continuation. NextByte goes back to 82, which then
        // fails on its own, so two errors come before the "A"; AfterSequence stays at 41, so there
        // is one.
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (resume == Resume::NextByte)
                at = start + 1;
            return std::nullopt;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and is refused here. The bytes were all
    // consumed, so NextByte has to step back.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        if (resume == Resume::NextByte)
            at = start + 1;
        return std::nullopt;
    }
    return code;
}

std::optional<std::size_t> utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        if (!nextCodePoint(text, at))
            return std::nullopt;
    }
    return count;
}

std::string visibleText(std::string_view text, std::size_t maxLength)
{
    std::string out;
    out.reserve(text.size());
    // An escape or a replacement character counts as one towards maxLength, so the result can be
    // longer than maxLength in characters and in bytes.
    for (std::size_t at = 0, shown = 0; at < text.size() && shown < maxLength; ++shown) {
        const std::size_t start = at;
        const auto code = nextCodePoint(text, at);
        if (!code)
            out += replacementCharacter;
        else if (hidden(*code))
            appendEscape(out, *code);
        else
            out += text.substr(start, at - start);
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    // Text of blanks alone has no first character to keep; past this test the search for the last
    // one must succeed.
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string markupEscaped(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Going byte by byte leaves multi-byte characters whole, because their bytes are all above
    // 0x7F. Text already escaped is escaped again: "&lt;" becomes "&amp;lt;".
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::int64_t value = 0;
    // from_chars skips no blanks and takes a minus but no plus. "42x" stops before the end and
    // 9223372036854775808 overflows; both give none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace yelk::locks

/*
 * Converts between UTF-8 and UTF-16 one code point at a time. toUtf16 takes its code points from
 * locks::nextCodePoint and writes one or two units for each; toUtf8 joins surrogate pairs itself
 * and writes one to four bytes. Malformed input does not stop either conversion.
 */
#include "convert/WideText.h"

#include "locks/Utf8Text.h"

namespace yelk::convert {

namespace {
constexpr char32_t replacement = 0xFFFD;

// Above U+FFFF, the code less 0x10000 has 20 bits, split ten and ten over a surrogate pair:
// U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
void appendUtf16(std::u16string& out, char32_t code)
{
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// The first byte's leading bits tell the length of the sequence and each later byte carries six
// bits: U+20AC gives E2 82 AC. Surrogates are not tested here, because toUtf8 replaces them before
// the call.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    // A malformed sequence is one replacement character, however many of its bytes came.
    for (std::size_t i = 0; i < utf8.size();)
        appendUtf16(out, locks::nextCodePoint(utf8, i, locks::Resume::AfterSequence).value_or(replacement));
    return out;
}

std::string toUtf8(std::u16string_view utf16)
{
    std::string out;
    // Exact for ASCII text; other text needs more bytes and makes the string grow.
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t code = utf16[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // falls to the next branch and is replaced.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // The increment consumes the low half as well, so the loop goes on after the pair.
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = replacement;
        }
        appendUtf8(out, code);
    }
    return out;
}

} // namespace yelk::convert

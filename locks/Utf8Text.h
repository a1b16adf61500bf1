#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelk::locks {

// Where decoding goes on after bytes that are not UTF-8.
enum class Resume
{
    NextByte,      // after the first of them: each byte that is not UTF-8 counts on its own
    AfterSequence, // after the lead byte and the continuation bytes that came with it, counted as one
};

// Decodes the UTF-8 sequence at text[at] and moves at past it. None when no well-formed sequence
// starts there (overlong forms, surrogates and truncated sequences included); at then moves on as
// resume says.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at,
                                      Resume resume = Resume::NextByte);

// The number of Unicode code points in text, or none when text is not well-formed UTF-8.
std::optional<std::size_t> utf8Length(std::string_view text);

// Text from outside as a log line or a terminal may show it: each byte that is not UTF-8 becomes
// U+FFFD, and each character that steers the display instead of showing (C0 and C1 controls,
// bidirectional formatting, line and paragraph separators, invisible format characters) becomes
// an escape such as \u202e. At most maxLength characters of text are shown. Escapes stay as they
// are, so showing shown text again changes nothing.
std::string visibleText(std::string_view text, std::size_t maxLength = std::string_view::npos);

// text without the blanks (spaces, tabs, carriage returns and line feeds) at either end, as a line
// typed or read from a file is taken.
std::string_view trimmed(std::string_view text);

// Text as HTML or XML content or a quoted attribute's value.
std::string markupEscaped(std::string_view text);

// text as a decimal integer, sign included; none when anything else is in it or it is empty.
std::optional<std::int64_t> wholeNumber(std::string_view text);

} // namespace yelk::locks

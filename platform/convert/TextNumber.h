#pragma once

#include "com/Failure.h"

#include <cstdint>
#include <string>
#include <string_view>

// The console's rules for numbers in edit boxes.
namespace yelk::convert {

// A text that is not a number: "'<the whole text>' is not a valid integer value".
class ConversionError : public com::Failure
{
public:
    explicit ConversionError(std::u16string_view text);
};

// Leading blanks, an optional sign, then decimal digits within the 32-bit signed range, or a
// hexadecimal prefix ($, x, X, 0x, 0X) and up to eight significant digits read as a 32-bit
// pattern; the sign applies last and nothing may follow. Throws ConversionError otherwise.
std::int32_t textToInt(std::u16string_view text);

// Decimal, with a leading '-' for negative values.
std::u16string intToText(std::int64_t value);

} // namespace yelk::convert

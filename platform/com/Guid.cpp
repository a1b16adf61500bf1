/*
 * Prints a Guid's bytes in stored order, so that Guid::parse reads the text back to an equal
 * value.
 */
#include "com/Guid.h"

#include <cstdio>

namespace yelk::com {

std::string Guid::toString() const
{
    // Two braces, four hyphens and 32 digits make 38 characters, plus the terminator.
    char text[39];
    const auto& b = bytes;
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

} // namespace yelk::com

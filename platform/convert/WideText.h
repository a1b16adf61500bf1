#pragma once

#include <string>
#include <string_view>

// Wide text is UTF-16, as components exchange it; the rest of the system speaks UTF-8.
// Both directions keep every character; malformed input becomes U+FFFD.
namespace yelk::convert {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

} // namespace yelk::convert

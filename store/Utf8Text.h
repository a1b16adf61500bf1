#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace yelk::store {

// The number of Unicode code points in text, or none when text is not well-formed UTF-8
// (overlong forms, surrogates and truncated sequences included).
std::optional<std::size_t> utf8Length(std::string_view text);

} // namespace yelk::store

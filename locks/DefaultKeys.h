#pragma once

#include <string_view>

// The console's built-in keys: what its key boxes start with, and the keys of the default locks a new
// lock store holds, emulated demonstration locks that open with nothing else. They are public (anyone
// may read them here), so a store that guards anything gets keys of its own.
namespace yelk::locks::defaults {

inline constexpr std::string_view classicReadKey = "0F1E2D3C4B5A6978";
inline constexpr std::string_view classicReadWriteKey = "5A3C96E1B7D04F28";
inline constexpr std::string_view ombrixUserKey = "7C41E09B2D5A38F6";
inline constexpr std::string_view ombrixSafeKey1 = "C3A58E172B9D40F6";
inline constexpr std::string_view ombrixSafeKey2 = "94E2B07D5C1A36F8";

} // namespace yelk::locks::defaults

#pragma once

#include <QLatin1String>

// The keys the key boxes start with, part of the window's design like the server address: the
// keys of the locks a new lock store holds, emulated demonstration locks that open with nothing else.
namespace defaultKeys {
inline constexpr QLatin1String classicUser("5A3C96E1B7D04F28");
inline constexpr QLatin1String ombrixUser("7C41E09B2D5A38F6");
inline constexpr QLatin1String ombrixSafe1("C3A58E172B9D40F6");
inline constexpr QLatin1String ombrixSafe2("94E2B07D5C1A36F8");
} // namespace defaultKeys

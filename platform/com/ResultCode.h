/*
 * Defines the 32-bit code that component calls return and the two tests that callers apply to it.
 * The tests look at the high bit alone, so a code that is not listed here is still sorted into
 * success or failure.
 */
#pragma once

#include <cstdint>

namespace yelk::com {

// Outcome of a call across a component boundary: 0 is success, a set high bit is failure.
using ResultCode = std::uint32_t;

namespace result {
inline constexpr ResultCode ok = 0x00000000;
// A success although it is not zero: the high bit is clear, so succeeded gives true. Comparing a
// code with ok alone would take this one for a failure.
inline constexpr ResultCode falseOk = 0x00000001;
inline constexpr ResultCode notImplemented = 0x80004001;
inline constexpr ResultCode noInterface = 0x80004002;
inline constexpr ResultCode pointer = 0x80004003;
inline constexpr ResultCode unexpected = 0x8000FFFF;
inline constexpr ResultCode fail = 0x80004005;
inline constexpr ResultCode outOfMemory = 0x8007000E;
inline constexpr ResultCode invalidArgument = 0x80070057;
inline constexpr ResultCode memberNotFound = 0x80020003;
inline constexpr ResultCode typeMismatch = 0x80020005;
inline constexpr ResultCode exceptionOccurred = 0x80020009;
inline constexpr ResultCode badParameterCount = 0x8002000E;
inline constexpr ResultCode classNotAvailable = 0x80040111;
inline constexpr ResultCode classNotRegistered = 0x80040154;
inline constexpr ResultCode notInitialized = 0x800401F0;
} // namespace result

constexpr bool succeeded(ResultCode code)
{
    return (code & 0x80000000u) == 0;
}
constexpr bool failed(ResultCode code)
{
    return !succeeded(code);
}

} // namespace yelk::com

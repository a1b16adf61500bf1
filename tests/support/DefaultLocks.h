#pragma once

#include "locks/DefaultKeys.h"

#include <cstdint>
#include <string>

namespace yelk::test {

// The default store's locks as tests reach them: the first classic and the first second-model lock,
// and the classic lock's keys.
inline constexpr std::int64_t classicSlot = 1;
inline constexpr std::int64_t ombrixSlot = 4;
inline const std::string readWriteKey(locks::defaults::classicReadWriteKey);
inline const std::string readKey(locks::defaults::classicReadKey);

} // namespace yelk::test

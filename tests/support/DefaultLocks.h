#pragma once

#include "locks/DefaultKeys.h"

#include <cstdint>
#include <string>

namespace yelk::test {

// The default store's locks as tests reach them: the first classic and the first second-model lock,
// and the classic lock's read-write key.
inline constexpr std::int64_t classicSlot = 1;
inline constexpr std::int64_t ombrixSlot = 4;
inline const std::string readWriteKey(locks::defaults::classicReadWriteKey);

} // namespace yelk::test

#pragma once

#include "locks/Lock.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

// Lock stores as earlier versions of the programs left them, for the tests of what still works on
// them.
namespace yelk::test {

// Gives a lock a key as stores held keys before they kept key lengths and shared one salt: a salt
// of its own and no length, whatever the key's length.
void setEarlierKey(const std::filesystem::path& store, std::int64_t slot, locks::KeyRole role,
                   std::string_view key);
// Takes a store of this format back to format 1, which kept no key lengths.
void makeFormat1(const std::filesystem::path& store);

} // namespace yelk::test

#pragma once

#include <cstdlib>
#include <random>
#include <string>

namespace yelk::test {

// How many rounds a fault test runs: its own count in CI, $YELK_FAULT_ROUNDS in a soak run.
inline int faultRounds(int ciRounds)
{
    const char* soak = std::getenv("YELK_FAULT_ROUNDS");
    return soak && *soak ? std::stoi(soak) : ciRounds;
}

// Random moments differ from run to run; a failure prints the seed to replay it with
// $YELK_FAULT_SEED.
inline unsigned faultSeed()
{
    const char* fixed = std::getenv("YELK_FAULT_SEED");
    return fixed && *fixed ? static_cast<unsigned>(std::stoul(fixed)) : std::random_device{}();
}

} // namespace yelk::test

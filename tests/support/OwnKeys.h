#pragma once

#include "store/LockStore.h"

#include <string>
#include <vector>

namespace yelk::test {

// Keys of our own for every role of a lock of the model, each different, none of them published.
inline std::vector<store::NewKey> ownKeys(locks::Model model)
{
    std::vector<store::NewKey> keys;
    std::string key = "0123456789ABCDEF00";
    for (locks::KeyRole role : locks::rolesOf(model)) {
        key.back() = static_cast<char>(key.back() + 1);
        keys.push_back({role, key});
    }
    return keys;
}

} // namespace yelk::test

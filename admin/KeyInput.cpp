#include "admin/KeyInput.h"

#include "locks/Utf8Text.h"

#include <algorithm>

namespace yelk::admin {

namespace {

std::string roleList(std::span<const locks::KeyRole> roles)
{
    std::string list;
    for (locks::KeyRole role : roles)
        list += (list.empty() ? "" : ", ") + std::string(locks::roleName(role));
    return list;
}

} // namespace

std::vector<store::NewKey> readKeys(std::istream& in, const std::string& source)
{
    std::vector<store::NewKey> keys;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view text = locks::trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const std::string where = source + ", line " + std::to_string(number) + ": ";
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            throw InputError(where + "expected role=KEY");
        const auto role = locks::parseRole(locks::trimmed(text.substr(0, equals)));
        if (!role)
            throw InputError(where + "unknown key role (roles: read, readwrite, user, safe1, safe2)");
        const std::string_view key = locks::trimmed(text.substr(equals + 1));
        const std::string name(locks::roleName(*role));
        if (!locks::isValidKey(key))
            throw InputError(where + "the " + name + " key must be " + std::to_string(locks::minKeyDigits) +
                             " to " + std::to_string(locks::maxKeyDigits) + " hexadecimal digits");
        if (std::ranges::any_of(keys, [&](const store::NewKey& earlier) { return earlier.role == *role; }))
            throw InputError(where + "the " + name + " key is given more than once");
        keys.push_back({*role, std::string(key)});
    }
    if (in.bad())
        throw InputError("Cannot read the keys from " + source);
    return keys;
}

void requireAllKeys(locks::Model model, const std::vector<store::NewKey>& keys)
{
    std::vector<locks::KeyRole> missing;
    for (locks::KeyRole role : locks::rolesOf(model)) {
        if (std::ranges::none_of(keys, [&](const store::NewKey& key) { return key.role == role; }))
            missing.push_back(role);
    }
    if (!missing.empty())
        throw InputError("A new " + std::string(locks::modelName(model)) + " lock needs all its keys (" +
                         roleList(locks::rolesOf(model)) + "); missing: " + roleList(missing) +
                         ". Give role=KEY lines on standard input or in --keys-file.");
}

} // namespace yelk::admin

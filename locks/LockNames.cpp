/*
 * Translates the lock enumerations to and from their spelled names, and answers which roles a
 * model has and what a new key must look like. One table for each enumeration serves both
 * directions, so a name that is printed also parses back to the same value.
 */
#include "locks/Lock.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace yelk::locks {

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> parseName(const std::array<std::pair<Enum, std::string_view>, N>& names,
                              std::string_view name)
{
    // The comparison is exact: "Classic" or "classic " matches no row and gives none.
    const auto found = std::ranges::find(names, name, &std::pair<Enum, std::string_view>::second);
    return found == names.end() ? std::nullopt : std::optional<Enum>(found->first);
}

template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value)
{
    // The result of find is used without a check against the end, so each enumerator must have a
    // row in its table. Add the row together with a new enumerator.
    return std::ranges::find(names, value, &std::pair<Enum, std::string_view>::first)->second;
}

constexpr std::array modelNames{std::pair{Model::Classic, std::string_view("classic")},
                                std::pair{Model::Ombrix, std::string_view("ombrix")}};
constexpr std::array interfaceNames{std::pair{Interface::Standard, std::string_view("standard")},
                                    std::pair{Interface::Hid, std::string_view("hid")}};
constexpr std::array roleNames{
    std::pair{KeyRole::Read, std::string_view("read")},
    std::pair{KeyRole::ReadWrite, std::string_view("readwrite")},
    std::pair{KeyRole::User, std::string_view("user")},
    std::pair{KeyRole::Safe1, std::string_view("safe1")},
    std::pair{KeyRole::Safe2, std::string_view("safe2")},
};

constexpr std::array classicRoles{KeyRole::Read, KeyRole::ReadWrite};
constexpr std::array ombrixRoles{KeyRole::User, KeyRole::Safe1, KeyRole::Safe2};

} // namespace

std::string_view modelName(Model model)
{
    return nameOf(modelNames, model);
}

std::string_view interfaceName(Interface interface)
{
    return nameOf(interfaceNames, interface);
}

std::string_view roleName(KeyRole role)
{
    return nameOf(roleNames, role);
}

std::string kindName(Model model, Interface interface)
{
    // The interface is ignored for second-model locks, which have only the one kind.
    if (model != Model::Classic)
        return std::string(modelName(model));
    return interface == Interface::Hid ? "classic HID" : "classic standard";
}

std::optional<Model> parseModel(std::string_view name)
{
    return parseName(modelNames, name);
}

std::optional<Interface> parseInterface(std::string_view name)
{
    return parseName(interfaceNames, name);
}

std::optional<KeyRole> parseRole(std::string_view name)
{
    return parseName(roleNames, name);
}

std::span<const KeyRole> rolesOf(Model model)
{
    // The span refers to an array of static lifetime, so callers may keep it.
    if (model == Model::Classic)
        return classicRoles;
    return ombrixRoles;
}

bool isValidKey(std::string_view key)
{
    // Both letter cases count as digits. Fifteen digits are too few, sixteen pass and sixty-five
    // are too many. The cast matters because isxdigit is undefined for a negative char, which a
    // byte above 0x7F can be.
    return key.size() >= minKeyDigits && key.size() <= maxKeyDigits &&
           std::ranges::all_of(key, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace yelk::locks

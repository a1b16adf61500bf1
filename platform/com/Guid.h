#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelk::com {

// A 128-bit identifier of a component class or interface, written as
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
struct Guid
{
    std::array<std::uint8_t, 16> bytes{};

    // Parses the braced form; the braces are optional, the digits of either case.
    static constexpr std::optional<Guid> parse(std::string_view text);
    // For identifiers written in the source: a malformed one stops the build.
    static consteval Guid literal(std::string_view text)
    {
        const auto guid = parse(text);
        if (!guid)
            throw "malformed identifier";
        return *guid;
    }

    std::string toString() const;
    friend bool operator==(const Guid&, const Guid&) = default;
};

constexpr std::optional<Guid> Guid::parse(std::string_view text)
{
    constexpr auto hexDigit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    Guid guid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        guid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return guid;
}

} // namespace yelk::com

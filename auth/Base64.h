#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace yelk::auth {

enum class Base64
{
    Standard,        // RFC 4648 section 4, padded: the protocol's binary fields, hash sources of a page
    UrlSafeUnpadded, // RFC 4648 section 5 without padding: fit for URLs and cookies as they are
};

// bytes in base64, by libsodium's encoder.
std::string toBase64(std::span<const std::uint8_t> bytes, Base64 alphabet = Base64::Standard);

} // namespace yelk::auth

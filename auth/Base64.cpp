#include "auth/Base64.h"

#include <sodium.h>

namespace yelk::auth {

std::string toBase64(std::span<const std::uint8_t> bytes, Base64 alphabet)
{
    const int variant = alphabet == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL
                                                     : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

} // namespace yelk::auth

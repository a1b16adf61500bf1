/*
 * Asks OpenSSL's key exporter for 32 bytes under a fixed label.
 */
#include "tls/ChannelBinding.h"

#include <openssl/ssl.h>

#include <stdexcept>
#include <string_view>

namespace yelk::tls {

std::vector<std::uint8_t> channelBinding(SSL* session)
{
    static constexpr std::string_view label = "EXPORTER-Channel-Binding";
    std::vector<std::uint8_t> binding(32);
    // The version is tested first, as older TLS versions can export under this label too; in TLS
    // 1.3 an absent context counts as an empty one.
    if (SSL_version(session) != TLS1_3_VERSION ||
        SSL_export_keying_material(session, binding.data(), binding.size(), label.data(), label.size(),
                                   nullptr, 0, 0) != 1)
        throw std::runtime_error("The TLS session gives no channel binding");
    return binding;
}

} // namespace yelk::tls

#include "protocol/HostPort.h"

namespace yelk::protocol {

std::string hostPortText(std::string_view host, std::uint16_t port)
{
    const std::string shown =
        host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    return shown + ":" + std::to_string(port);
}

} // namespace yelk::protocol

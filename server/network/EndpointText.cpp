#include "server/network/EndpointText.h"

#include "protocol/HostPort.h"

namespace yelk::server {

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    return protocol::hostPortText(endpoint.address().to_string(), endpoint.port());
}

} // namespace yelk::server

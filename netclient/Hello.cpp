/*
 * Builds the greeting as a structure and, from that same structure, as a message, so both forms
 * carry equal fields.
 */
#include "netclient/Hello.h"

#include <unistd.h>

#include <string>

namespace yelk::netclient {

namespace {
std::string hostName()
{
    // The last byte stays zero, so even a name cut at 255 bytes ends properly.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}
} // namespace

protocol::Hello helloRequest(std::string_view client, std::string_view process)
{
    return {protocol::protocolVersion, std::string(client), hostName(), std::string(process)};
}

protocol::Message helloMessage(std::string_view client, std::string_view process)
{
    return helloRequest(client, process).toMessage();
}

} // namespace yelk::netclient

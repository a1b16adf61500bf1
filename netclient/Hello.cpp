#include "netclient/Hello.h"

#include <unistd.h>

#include <string>

namespace yelk::netclient {

namespace {
std::string hostName()
{
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}
} // namespace

protocol::Message helloMessage(std::string_view client, std::string_view process)
{
    return {{"type", "hello"},
            {"protocol", protocol::protocolVersion},
            {"client", client},
            {"host", hostName()},
            {"process", process}};
}

} // namespace yelk::netclient

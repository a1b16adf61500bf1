/*
 * Builds the admin socket paths from the environment at the time of the call, the user's runtime
 * folder before the system one.
 */
#include "server/adminclient/AdminSocket.h"

#include <cstdlib>
#include <string_view>

namespace yelk::server {

namespace {

constexpr std::string_view socketName = "lockserver.sock";

std::filesystem::path userRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty variable gives an empty path, which both callers take as no user folder;
    // /run/user/1000 gives /run/user/1000/yelk-sarnet.
    return runtime && *runtime ? std::filesystem::path(runtime) / "yelk-sarnet" : std::filesystem::path();
}

const std::filesystem::path systemRuntimeFolder = "/run/yelk-lockserver";

} // namespace

std::filesystem::path defaultAdminSocket()
{
    const auto user = userRuntimeFolder();
    return (user.empty() ? systemRuntimeFolder : user) / socketName;
}

std::vector<std::filesystem::path> adminSocketCandidates()
{
    std::vector<std::filesystem::path> candidates;
    if (const auto user = userRuntimeFolder(); !user.empty())
        candidates.push_back(user / socketName);
    // The system path is added in either case, so the list is not empty.
    candidates.push_back(systemRuntimeFolder / socketName);
    return candidates;
}

} // namespace yelk::server

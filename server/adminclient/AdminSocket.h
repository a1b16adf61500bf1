#pragma once

#include <filesystem>
#include <vector>

namespace yelk::server {

// Where a server puts its admin socket when not told: $XDG_RUNTIME_DIR/yelk-sarnet/lockserver.sock
// for a server run in a user's session, else /run/yelk-lockserver/lockserver.sock (the systemd
// unit's runtime folder).
std::filesystem::path defaultAdminSocket();
// Where the operator commands look for it, in order: both of the above.
std::vector<std::filesystem::path> adminSocketCandidates();

} // namespace yelk::server

#pragma once

#include "locks/Lock.h"
#include "protocol/Message.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yelk::server {

// What the operator sees of a running server: its served locks with their seats in use, its open
// sessions in session order, the blocked addresses and the locks whose keys should be replaced.
// Times are the system clock's.
struct SessionsReport
{
    struct Server
    {
        std::string listen; // "address:port"
        std::filesystem::path store;
        std::chrono::system_clock::time_point startedAt;
        std::chrono::seconds idleTimeout{};
    };
    struct ServedLock
    {
        std::int64_t slot = 0;
        locks::Model model = locks::Model::Classic;
        locks::Interface interface = locks::Interface::Standard;
        std::string serialNumber;
        std::int32_t seats = 0;
        std::int32_t inUse = 0;
    };
    struct Grant
    {
        std::int64_t slot = 0;
        locks::KeyRole role = locks::KeyRole::Read;
        std::chrono::system_clock::time_point loggedInAt;
    };
    struct Session
    {
        std::uint64_t id = 0;
        std::string peer;
        // As the client described itself; empty when it did not say.
        std::string client;
        std::string host;
        std::string process;
        std::chrono::system_clock::time_point connectedAt;
        std::optional<Grant> grant;
        std::chrono::system_clock::time_point lastActivityAt;
        std::chrono::seconds idle{};
    };
    struct Block
    {
        std::string address;
        std::chrono::system_clock::time_point until;
    };
    // A lock with keys of an earlier salt, whose guesses the server can neither slow nor log.
    struct KeyWarning
    {
        std::int64_t slot = 0;
        std::string serialNumber;
        std::vector<locks::KeyRole> earlierSaltRoles;
    };

    Server server;
    std::vector<ServedLock> locks;
    std::vector<Session> sessions;
    std::vector<Block> blocked;
    std::vector<KeyWarning> keyWarnings;

    // The admin channel's "sessions" reply, which the terminal's and the page's views read.
    protocol::Message encode() const;
};

} // namespace yelk::server

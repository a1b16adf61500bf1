#pragma once

#include "protocol/Message.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace yelk::server {

struct ServerSettings
{
    std::string address = "127.0.0.1";          // serving the network is an explicit choice
    std::uint16_t port = protocol::defaultPort; // 0: any free port
    std::filesystem::path store;
    // A connection must hold a seat within this long of connecting or of losing its seat.
    std::chrono::milliseconds loginDeadline{15'000};
    // A frame must arrive whole, and a reply be taken by the client, within this long.
    std::chrono::milliseconds transferDeadline{10'000};
};

} // namespace yelk::server

#pragma once

#include "protocol/Message.h"
#include "server/service/SeatTable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace yelk::server {

// The longest duration a setting or an operator's block may have: longer is a typing error.
inline constexpr std::chrono::seconds longestDuration = std::chrono::days(366);

struct ServerSettings
{
    std::string address = "127.0.0.1";          // serving the network is an explicit choice
    std::uint16_t port = protocol::defaultPort; // 0: any free port
    std::filesystem::path store;
    // The operator's TLS certificate and its private key (PEM); when not given, the server's own,
    // made on first start beside the store.
    std::filesystem::path certificate;
    std::filesystem::path key;
    // A missing store is made with no lock (else with the default locks, on loopback only).
    bool emptyStore = false;
    // Serve the network even while a published default key opens a lock (a test bench).
    bool allowDefaultKeys = false;
    // A connection must hold a seat within this long of connecting or of losing its seat.
    std::chrono::milliseconds loginDeadline{15'000};
    // A frame must arrive whole, and a reply be taken by the client, within this long.
    std::chrono::milliseconds transferDeadline{10'000};
    // A seated session without a request for this long loses its seat; zero: never.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(30);
    // Addresses and networks ("192.0.2.0/24", "2001:db8::/32", "192.0.2.7"). When allow is not
    // empty only its addresses are served; deny wins over allow.
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    AddressSeatCap seatsPerAddress;
    // The most connections without a seat one client address (an IPv6 /64) may hold; 0: no cap.
    std::uint32_t unseatedPerAddress = 256;
    // The most connections without a seat of all addresses together; none: derived at start from
    // the descriptor limit (see unseatedBound).
    std::optional<std::uint32_t> unseatedTotal;
    // The loopback port of the Prometheus metrics; none: no metrics; 0: any free port.
    std::optional<std::uint16_t> metricsPort;
    // The loopback port of the operator's status page; none: no page; 0: any free port.
    std::optional<std::uint16_t> webPort;
    // The usage history (seats granted, refused and ended): kept unless turned off, in its own file,
    // by default usage.db beside the store; older history is pruned.
    bool history = true;
    std::filesystem::path historyPath;
    std::chrono::days historyDays{400};
};

} // namespace yelk::server

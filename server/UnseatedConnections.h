#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace yelk::server {

// The connections that hold no seat, counted per client address, and the cap on them: a few
// addresses must not take every descriptor of the server with connections that never log in. An
// IPv6 client counts by its /64, which one host may own whole. Seated connections do not count, so
// the cap never turns away a console that is logged in.
class UnseatedConnections
{
public:
    enum class Admission
    {
        Admitted,
        Refused,
        FirstRefused, // the first refusal since the address was last below the cap: worth a log line
    };

    // perAddress 0: no cap.
    explicit UnseatedConnections(std::uint32_t perAddress) : m_perAddress(perAddress) {}

    // A new connection from address: counted when admitted.
    Admission admit(const asio::ip::address& address);
    // A connection lost its seat: counted again, beyond the cap if need be (it is already open).
    void rejoin(const asio::ip::address& address);
    // A counted connection took a seat or closed.
    void leave(const asio::ip::address& address);

private:
    struct Group
    {
        std::uint32_t unseated = 0;
        bool refusing = false;
    };

    std::uint32_t m_perAddress;
    // By addressGroup; only addresses with unseated connections.
    std::unordered_map<std::string, Group> m_groups;
};

} // namespace yelk::server

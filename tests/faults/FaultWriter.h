#pragma once

#include "locks/Lock.h"

#include <cstdint>
#include <string>

// What yelk_fault_writer writes and prints, for the tests that read its work.
namespace yelk::test {

// Write n sets the classic lock's counter to n and its data partition to this text, so a
// half-applied write shows as a counter and a text from different writes.
inline std::string textOf(std::int32_t n)
{
    return std::string(locks::dataPartitionCapacity, static_cast<char>('A' + n % 26));
}

// The last write the writer acknowledged ("ack N" once durable) in its output; -1 for none.
inline std::int32_t lastAck(const std::string& output)
{
    const auto at = output.rfind("ack ");
    return at == std::string::npos ? -1 : std::stoi(output.substr(at + 4));
}

} // namespace yelk::test

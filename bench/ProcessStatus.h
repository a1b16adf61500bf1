#pragma once

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yelk::bench {

// A memory size from /proc/<process>/status ("VmRSS", "VmHWM"…), in bytes; process is a process id
// or "self". Throws std::runtime_error when there is none.
inline std::size_t processStatusBytes(const std::string& process, std::string_view field)
{
    std::ifstream status("/proc/" + process + "/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix))
            return std::stoull(line.substr(prefix.size())) * 1024; // given in KiB
    }
    throw std::runtime_error("cannot read " + std::string(field) + " of process " + process);
}

} // namespace yelk::bench

#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace yelk::test {

// A file's bytes; empty when it cannot be read.
inline std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace yelk::test

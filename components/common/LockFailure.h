#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace yelk::lockcomp {

// A failed call on a lock, with the status code (in the component's own codes) it leaves for the
// host to read.
class LockFailure : public std::runtime_error
{
public:
    LockFailure(std::int16_t status, const std::string& description)
        : std::runtime_error(description), m_status(status)
    {
    }
    std::int16_t status() const { return m_status; }

private:
    std::int16_t m_status;
};

} // namespace yelk::lockcomp

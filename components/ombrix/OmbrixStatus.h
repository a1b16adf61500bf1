#pragma once

#include "netclient/NetError.h"

#include <cstdint>

namespace yelk::lockcomp {

// The second-model component's status code (ombrixStatus) for a failure of the lock-server client.
std::int16_t ombrixStatusOf(netclient::Failure failure);

} // namespace yelk::lockcomp

#pragma once

#include "netclient/NetError.h"

#include <cstdint>

namespace yelk::lockcomp {

// The classic component's status code (yelkStatus) for a failure of the lock-server client. The
// lock server's diagnosis reports the same codes, so an operator reads what the console shows.
std::int16_t classicStatusOf(netclient::Failure failure);

} // namespace yelk::lockcomp

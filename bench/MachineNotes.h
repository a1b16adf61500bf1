#pragma once

#include <optional>
#include <string>

namespace yelk::bench {

// What of the machine itself shows in the figures, to be printed beside them: a kernel memory
// monitor (DAMON's kdamond) at work, whose sampling every few hundred milliseconds held every
// process up for several milliseconds on the machine the goals were measured on, which the paced
// reads' 99th percentiles and the client's lateness then show rather than the server.
std::optional<std::string> memoryMonitorNote();

} // namespace yelk::bench

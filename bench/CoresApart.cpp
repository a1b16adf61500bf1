/*
 * Pins the calling thread to the first core it is allowed and the server's threads to the second,
 * then gives the caller its old cores back on destruction. The server's threads keep their pin.
 */
#include "CoresApart.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace yelk::bench {

namespace {

cpu_set_t onlyCore(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return set;
}

// The first two cores of allowed; none when it has fewer.
std::optional<std::pair<int, int>> twoCores(const cpu_set_t& allowed)
{
    std::optional<int> first;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &allowed))
            continue;
        if (first)
            return std::pair(*first, core);
        first = core;
    }
    return std::nullopt;
}

} // namespace

CoresApart::CoresApart(pid_t server)
{
    // The saved mask is both the choice of cores and what the destructor restores; allowed cores
    // 2, 3 and 6 put the caller on 2 and the server on 3.
    if (sched_getaffinity(0, sizeof m_ownBefore, &m_ownBefore) != 0)
        return;
    const auto cores = twoCores(m_ownBefore);
    if (!cores)
        return;
    const cpu_set_t own = onlyCore(cores->first);
    const cpu_set_t theirs = onlyCore(cores->second);
    m_pinned = sched_setaffinity(0, sizeof own, &own) == 0;
    std::error_code ignored;
    // Lists the threads once; a thread started later inherits its creator's mask.
    for (const auto& thread :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", ignored))
        sched_setaffinity(std::stoi(thread.path().filename().string()), sizeof theirs, &theirs);
}

CoresApart::~CoresApart()
{
    if (m_pinned)
        sched_setaffinity(0, sizeof m_ownBefore, &m_ownBefore);
}

} // namespace yelk::bench

#include "server/service/GatheringWindow.h"

namespace yelk::server {

void GatheringWindow::answered(std::size_t answered, std::size_t waiting, Clock::time_point at,
                               Clock::duration commit)
{
    m_inFlight = answered + waiting;
    m_closesAt = at + commit;
}

bool GatheringWindow::startsNow(std::size_t queued, Clock::time_point now) const
{
    return queued > 0 && (queued >= m_inFlight || now >= m_closesAt);
}

} // namespace yelk::server

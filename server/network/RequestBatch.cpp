#include "server/network/RequestBatch.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace yelk::server {

RequestBatch::RequestBatch(asio::any_io_executor executor, std::function<void()> check)
    : m_gathered(std::move(executor), asio::steady_timer::time_point::max()), m_check(std::move(check))
{
}

asio::awaitable<void> RequestBatch::join()
{
    // Posted behind the handlers already queued, the check runs once the connections made ready by the
    // same turn have read their requests and joined.
    if (!m_checkQueued) {
        m_checkQueued = true;
        asio::post(m_gathered.get_executor(), [this] { runCheck(); });
    }
    co_await m_gathered.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

void RequestBatch::runCheck()
{
    m_checkQueued = false;
    m_check();
    m_gathered.cancel();
}

} // namespace yelk::server

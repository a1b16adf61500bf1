#include "server/network/RequestBatch.h"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace yelk::server {

RequestBatch::RequestBatch(asio::any_io_executor executor, std::function<void()> check)
    : m_executor(std::move(executor)), m_check(std::move(check))
{
}

asio::awaitable<void> RequestBatch::join()
{
    // Posted behind the handlers already queued, the check runs once the connections made ready by the
    // same turn have read their requests and joined; each joiner then resumes behind it.
    if (!m_checkQueued) {
        m_checkQueued = true;
        asio::post(m_executor, [this] {
            m_checkQueued = false;
            m_check();
        });
    }
    co_await asio::post(m_executor, asio::use_awaitable);
}

} // namespace yelk::server

#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace yelk::server {

// Runs work on the server's one thread for a caller on another (an HTTP worker) and waits for its
// result, so that the seat table and the handlers are only ever touched on their own thread.
// Once closed, nothing more is sent; a caller that waits longer than its patience (the server
// thread has stopped) gets none.
class ServerThreadCalls
{
public:
    ServerThreadCalls(asio::any_io_executor executor, std::chrono::milliseconds patience)
        : m_executor(std::move(executor)), m_patience(patience)
    {
    }

    // Work's result, or none when closed or not done in time.
    template <typename Work>
    auto call(Work work) -> std::optional<decltype(work())>
    {
        using Result = decltype(work());
        // Shared with the posted handler, which may outlive a caller that gave up.
        struct Outcome
        {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result> result;
        };
        auto outcome = std::make_shared<Outcome>();
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                return std::nullopt;
            asio::post(m_executor, [outcome, work = std::move(work)]() mutable {
                Result result = work();
                const std::lock_guard done(outcome->mutex);
                outcome->result = std::move(result);
                outcome->done.notify_all();
            });
        }
        std::unique_lock lock(outcome->mutex);
        outcome->done.wait_for(lock, m_patience, [&] { return outcome->result.has_value(); });
        return std::move(outcome->result);
    }

    // Sends nothing more; what was sent before still runs on the server's thread.
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }

private:
    asio::any_io_executor m_executor;
    std::chrono::milliseconds m_patience;
    std::mutex m_mutex;
    bool m_closed = false;
};

} // namespace yelk::server

#include "server/service/GroupCommit.h"

#include "protocol/Message.h"
#include "server/service/LogLines.h"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include <memory>

namespace yelk::server {

GroupCommit::GroupCommit(const std::filesystem::path& store, asio::any_io_executor executor)
    : m_store(store), m_executor(std::move(executor)), m_thread([this] { run(); })
{
}

GroupCommit::~GroupCommit()
{
    {
        const std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_one();
    m_thread.join();
}

asio::awaitable<store::WriteResult> GroupCommit::write(store::CellWrite write, std::uint64_t session)
{
    return asio::async_initiate<const asio::use_awaitable_t<>, void(store::WriteResult)>(
        [this, session](auto handler, store::CellWrite write) {
            // The handler can only be moved; the answer shares it. The work guard keeps the server's
            // io_context running while the write waits.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto work = asio::make_work_guard(m_executor);
            enqueue({std::move(write), session, [shared, work](store::WriteResult result) {
                         const auto executor = asio::get_associated_executor(*shared, work.get_executor());
                         asio::dispatch(executor, [shared, result = std::move(result)]() mutable {
                             std::move (*shared)(std::move(result));
                         });
                     }});
        },
        asio::use_awaitable, std::move(write));
}

void GroupCommit::reopenIfMoved(store::LockStore& reader)
{
    const auto moved = reader.movedFile();
    if (!moved)
        return;
    const std::string what =
        "The lock store's file " + moved->string() + " was removed or replaced while in use";
    const std::lock_guard storeIdle(m_storeMutex);
    m_store.close();
    reader.close();
    try {
        reader.reopen();
        m_store.reopen();
    } catch (const store::StoreError& error) {
        throw store::StoreError(what + ", and the store cannot be opened again: " + error.what());
    }
    throw store::StoreError(what + "; what the server wrote since then may be lost. The store was opened "
                                   "again as it is now.");
}

void GroupCommit::enqueue(Pending pending)
{
    const std::lock_guard lock(m_queue->mutex);
    m_queue->writes.push_back(std::move(pending));
    if (m_queue->turnEndPosted)
        return;
    // Posted behind the handlers already queued: it runs once the connections made ready in the same
    // turn have handled their requests.
    m_queue->turnEndPosted = true;
    asio::post(m_executor, [queue = m_queue] {
        bool wake = false;
        {
            const std::lock_guard lock(queue->mutex);
            queue->turnEndPosted = false;
            // The writing thread took this turn's writes already, when the window closed. Marking them
            // handed over would mark the next turn's too, and the thread, asleep, would not hear of them.
            if (queue->writes.empty())
                return;
            // Once the writing thread knows writes wait, it times the window itself: a turn that ends
            // within it wakes the thread only when its writers are all back.
            wake = !queue->handedOver || queue->groupStarts(GatheringWindow::Clock::now());
            queue->handedOver = true;
        }
        if (wake)
            queue->wake.notify_one();
    });
}

bool GroupCommit::Queue::gathering() const
{
    return handedOver && !answering && !writes.empty();
}

bool GroupCommit::Queue::groupStarts(GatheringWindow::Clock::time_point now) const
{
    if (writes.empty())
        return false;
    // When stopping, the server's thread may never answer the last group.
    return stopping || (gathering() && window.startsNow(writes.size(), now));
}

void GroupCommit::logLanded(const std::vector<Pending>& batch, const std::vector<store::WriteResult>& results)
{
    const LogBatch lines;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (results[i].outcome == store::WriteResult::Outcome::Written)
            spdlog::info("session {}: {} of lock {} written", batch[i].session,
                         protocol::cellName(batch[i].write.cell), batch[i].write.slot);
    }
}

void GroupCommit::run()
{
    using Clock = GatheringWindow::Clock;
    Queue& queue = *m_queue;
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(queue.mutex);
            for (;;) {
                if (queue.groupStarts(Clock::now()))
                    break;
                if (queue.stopping && queue.writes.empty())
                    return;
                if (queue.gathering())
                    queue.wake.wait_until(lock, queue.window.closesAt());
                else
                    queue.wake.wait(lock);
            }
            queue.handedOver = false;
            // Whatever came since, of the turn now being handled too: it would otherwise wait a sync.
            batch.swap(queue.writes);
        }
        std::vector<store::CellWrite> writes;
        writes.reserve(batch.size());
        for (const Pending& pending : batch)
            writes.push_back(pending.write);
        std::vector<store::WriteResult> results;
        const Clock::time_point started = Clock::now();
        {
            const std::lock_guard storeInUse(m_storeMutex);
            results = m_store.writeAll(writes);
        }
        const Clock::duration commit = Clock::now() - started;
        {
            const std::lock_guard lock(queue.mutex);
            queue.answering = true;
        }
        // One hand-over to the server's thread answers the whole group: waking it once per write would
        // cost it more than the writes themselves.
        asio::post(m_executor, [batch = std::move(batch), results = std::move(results), queue = m_queue,
                                commit]() mutable {
            logLanded(batch, results);
            for (std::size_t i = 0; i < batch.size(); ++i)
                batch[i].answer(std::move(results[i]));
            bool wake = false;
            {
                const std::lock_guard lock(queue->mutex);
                queue->answering = false;
                queue->window.answered(batch.size(), queue->writes.size(), Clock::now(), commit);
                // Writes handed over meanwhile wait for the writing thread to time their window. Any
                // others are handed over at their turn's end, which wakes the thread then.
                wake = queue->handedOver;
            }
            if (wake)
                queue->wake.notify_one();
        });
    }
}

} // namespace yelk::server

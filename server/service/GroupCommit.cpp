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
        {
            const std::lock_guard lock(queue->mutex);
            queue->turnEndPosted = false;
            queue->handedOver = true;
        }
        queue->wake.notify_one();
    });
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
    Queue& queue = *m_queue;
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(queue.mutex);
            queue.wake.wait(lock, [&] { return queue.stopping || queue.handedOver; });
            queue.handedOver = false;
            if (queue.writes.empty()) {
                if (queue.stopping)
                    return;
                continue;
            }
            // Whatever came since, of the turn now being handled too: it would otherwise wait a sync.
            batch.swap(queue.writes);
        }
        std::vector<store::CellWrite> writes;
        writes.reserve(batch.size());
        for (const Pending& pending : batch)
            writes.push_back(pending.write);
        std::vector<store::WriteResult> results;
        {
            const std::lock_guard storeInUse(m_storeMutex);
            results = m_store.writeAll(writes);
        }
        // One hand-over to the server's thread answers the whole group: waking it once per write would
        // cost it more than the writes themselves.
        asio::post(m_executor, [batch = std::move(batch), results = std::move(results)]() mutable {
            logLanded(batch, results);
            for (std::size_t i = 0; i < batch.size(); ++i)
                batch[i].answer(std::move(results[i]));
        });
    }
}

} // namespace yelk::server

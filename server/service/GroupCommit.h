#pragma once

#include "server/service/GatheringWindow.h"
#include "store/LockStore.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace yelk::server {

// The sessions' cell writes, made durable on a thread of their own with a store connection of their
// own, by group commit: the writes that arrive while one transaction is being synced to disk go
// together into the next, so many clients' writes share one sync. An idle writing thread starts once
// the server's thread has handled what arrived in one turn of its event loop, so the writes of
// clients served in the same turn share a sync too, and a lone write waits for nothing but its turn.
// After a group has been answered, the next one also waits, for one sync at most, for the writers
// that were in flight to come back (GatheringWindow). Each write is answered once its transaction is
// on disk. Meanwhile the server's thread goes on serving reads from its own connection, which sees a
// write only once it is durable.
class GroupCommit
{
public:
    // Opens the store (throws store::StoreError) and starts the writing thread; answers are
    // delivered on executor.
    GroupCommit(const std::filesystem::path& store, asio::any_io_executor executor);
    // Finishes the writes already queued.
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Completes once the write is on disk, refused or failed. A write that landed is logged as
    // session's, the lines of a group in one write to the log before any of the group is answered.
    asio::awaitable<store::WriteResult> write(store::CellWrite write, std::uint64_t session);

    // For the server's thread, before a request: when the store's files were removed or replaced under
    // reader (the server's other connection), closes both connections while the writing thread is
    // between transactions, opens them again, and throws StoreError naming the file.
    void reopenIfMoved(store::LockStore& reader);

private:
    struct Pending
    {
        store::CellWrite write;
        std::uint64_t session;
        std::function<void(store::WriteResult)> answer; // called on the server's thread
    };

    // Shared with what the server's thread has been asked to run, which may outlive this object.
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<Pending> writes;
        bool turnEndPosted = false; // the server's thread will hand the turn's writes over
        bool handedOver = false;    // writes of a finished turn wait
        bool answering = false;     // the server's thread has yet to answer the last group
        bool stopping = false;
        GatheringWindow window;

        // Whether queued writes of a finished turn wait while no group is being answered: the window
        // decides when they start.
        bool gathering() const;
        // Whether the writing thread takes the queued writes now.
        bool groupStarts(GatheringWindow::Clock::time_point now) const;
    };

    void enqueue(Pending pending);
    // On the server's thread, before the group is answered.
    static void logLanded(const std::vector<Pending>& batch, const std::vector<store::WriteResult>& results);
    void run();

    store::LockStore m_store; // the writing thread's, but for reopenIfMoved
    std::mutex m_storeMutex;  // held while m_store is in use
    asio::any_io_executor m_executor;
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    std::thread m_thread;
};

} // namespace yelk::server

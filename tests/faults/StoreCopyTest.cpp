/*
 * Tests that a store can be copied and put back while other programs use it. One test backs the
 * store up through runAdmin while a child process commits writes, then opens each copy and
 * compares it with the last acknowledgement read beforehand. The other takes a backup, changes the
 * lock through a running server and restores the copy while a second session reads in a loop. Both
 * rely on counter and data partition being known pairs, so a mixture of two states shows.
 */
#include "FaultRounds.h"
#include "FaultWriter.h"
#include "StorePrograms.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

namespace yelk::test {
namespace {

namespace fs = std::filesystem;
using store::LockStore;

std::string integrityOf(const fs::path& file)
{
    // The handle is closed even when opening fails, since SQLite may allocate one then too;
    // closing a null handle does nothing.
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A sound file gives the single row "ok". If the check gives no row at all, the text stays
        // "cannot open", which also fails the comparison with "ok".
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

TEST(StoreCopyTest, BackupWhileAWriterCommitsHoldsEveryWriteAcknowledgedBefore)
{
    TempStore temp;
    // The temporary closes the store again at the end of this line, before the writer process
    // starts on it.
    LockStore(temp.path()); // the default locks
    ChildProcess writer({YELK_FAULT_WRITER_PATH, temp.path().string(), "1"}, ChildProcess::Capture::Output);
    ASSERT_TRUE(writer.waitFor(std::regex("ack")));
    for (int round = 0; round < faultRounds(5); ++round) {
        // Must be read before the backup starts: only writes acknowledged by now are sure to
        // belong in the copy. If this reads 40 and the writer reaches 43 meanwhile, a copy with 42
        // is right and one with 39 has lost a write.
        const std::int32_t acknowledged = lastAck(writer.captured());
        const fs::path copy = temp.folder() / ("copy-" + std::to_string(round) + ".db");
        ASSERT_EQ(runAdmin({"backup", copy.string()}).status, 0);

        EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(integrityOf(copy), "ok");
        const auto lock = LockStore(copy, LockStore::Open::MustExist).lock(classicSlot);
        ASSERT_TRUE(lock);
        EXPECT_GE(lock->counter, acknowledged) << "a write acknowledged before the backup is missing";
        EXPECT_EQ(lock->dataPartition, textOf(lock->counter)) << "the copy holds half a write";
    }
    // Without this, a writer that never got beyond zero would let the comparisons above pass
    // without proving much.
    EXPECT_GT(lastAck(writer.captured()), 0);
}

// A lock as the server shows it, before or after the restore; anything else is torn.
struct Cells
{
    std::int32_t counter;
    std::string data;
    bool operator==(const Cells&) const = default;
};

TEST(StoreCopyTest, RestoreWhileTheServerServesIsSeenWholeOnTheNextRead)
{
    TempStore temp;
    const Cells backedUp{1000, "from the backup"};
    const Cells later{77, "written after the backup"};
    {
        store::LockUpdate update;
        update.counter = backedUp.counter;
        update.dataPartition = backedUp.data;
        LockStore(temp.path()).updateLock(classicSlot, update);
    }
    const fs::path copy = temp.folder() / "copy.db";
    ASSERT_EQ(runAdmin({"backup", copy.string()}).status, 0);

    ServerProcess server(temp.path());
    netclient::LockClient writer;
    writer.connect(server.address());
    writer.open(locks::Model::Classic, classicSlot);
    writer.login(std::string(store::defaults::classicReadWriteKey));
    // The two cells are written one after the other, so both writes must be done before the reader
    // starts; in between, the lock matches neither known state.
    writer.write(locks::Cell::Counter, later.counter);
    writer.write(locks::Cell::DataPartition, later.data);

    // Another session reads without pause through the restore: each read shows the lock as it was
    // or as restored, never a mix, never missing.
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<int> torn = 0;
    std::jthread reader([&] {
        netclient::LockClient client;
        try {
            client.connect(server.address());
            client.open(locks::Model::Classic, classicSlot);
            client.login(std::string(store::defaults::classicReadKey));
            while (!stop) {
                const auto lock = client.read().lock;
                const Cells seen{lock.counter, lock.dataPartition};
                // Adds 1 only when the pair equals neither state: counter 1000 with "written after
                // the backup" counts, 77 with the same text does not.
                torn += seen != later && seen != backedUp;
                ++reads;
            }
        } catch (const netclient::NetError& error) {
            ADD_FAILURE() << error.what();
            // Ends the wait for the first read below, which would otherwise spin forever if the
            // reader failed before reading anything.
            ++reads;
        }
    });
    // The restore may start only once the reader is logged in and reading; this also makes its
    // seat the second one in the report.
    while (reads == 0)
        std::this_thread::yield();

    const auto [status, report] =
        runAdmin({"restore", copy.string(), "--admin-socket", server.adminSocket().string()});
    stop = true;
    reader.join();
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(torn, 0);
    EXPECT_NE(
        report.find("lock 1: data partition \"written after the backup\" → \"from the backup\", counter 77 → "
                    "1000\n"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("lock 1: 2 of its 5 seats in use, kept\n"), std::string::npos) << report;

    // The writer reads on the session it opened before the restore, without a new login.
    const auto restored = writer.read().lock;
    EXPECT_EQ((Cells{restored.counter, restored.dataPartition}), backedUp);
    // The server goes on writing into the restored store.
    writer.write(locks::Cell::Counter, 5);
    // Opens the store file directly, not through the server, so the value must have reached the
    // restored file at this path.
    EXPECT_EQ(LockStore(temp.path(), LockStore::Open::MustExist).lock(classicSlot)->counter, 5);
}

} // namespace
} // namespace yelk::test

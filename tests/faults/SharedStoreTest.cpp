// Several programs on one lock store at once, as on a lock host: the lock server serving it, the admin
// tool reading and changing it between the server's requests, a console's two components holding it
// open. Every acknowledged change is what every program reads next, and no program's stop or crash
// undoes another's.
#include "FaultRounds.h"
#include "StorePrograms.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace yelk::test {
namespace {

using locks::Model;

// A seated read/write session on the classic lock.
struct Session
{
    explicit Session(const ServerProcess& server)
    {
        client.connect(server.address());
        client.open(Model::Classic);
        client.login(std::string(store::defaults::classicReadWriteKey));
    }
    netclient::LockClient client;
};

class SharedStoreTest : public testing::Test
{
protected:
    // Adds an attached classic lock through the admin tool; its slot.
    std::int64_t addLock(const std::string& serial)
    {
        const auto added = runAdmin({"add", "--model", "classic", "--serial", serial, "--special-id", "S",
                                     "--keys-file", m_keys.string()});
        std::smatch slot;
        EXPECT_TRUE(std::regex_search(added.output, slot, std::regex("Added lock (\\d+)"))) << added.output;
        return slot.empty() ? 0 : std::stoll(slot[1]);
    }

    TempStore m_temp;
    const std::filesystem::path m_keys = [this] {
        const auto path = m_temp.folder() / "keys.txt";
        std::ofstream(path) << "read=" << store::defaults::classicReadKey
                            << "\nreadwrite=" << store::defaults::classicReadWriteKey << "\n";
        return path;
    }();
};

TEST_F(SharedStoreTest, EveryProgramSeesEveryAcknowledgedChangeAndNoneUndoesAnother)
{
    for (int round = 0; round < faultRounds(3); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int32_t base = 1000 * (round + 1);
        {
            ServerProcess server(m_temp.path());
            // A read-only run of the admin tool comes and goes while the server serves.
            ASSERT_EQ(runAdmin({"list"}).status, 0);
            EXPECT_EQ(deletedStoreFiles(server.pid(), m_temp.path()), "");

            Session session(server);
            session.client.write(locks::Cell::Counter, base + 1);
            EXPECT_EQ(adminShow(classicSlot).at("counter"), base + 1);

            ComponentUser console;
            EXPECT_EQ(console.classicCounter(), base + 1);

            // The admin tool's changes reach the server's next request and the console's next read.
            ASSERT_EQ(runAdmin({"set", std::to_string(classicSlot), "--counter", std::to_string(base + 2),
                                "--nt-user", std::to_string(2 + round)})
                          .status,
                      0);
            const auto state = session.client.read();
            EXPECT_EQ(state.lock.counter, base + 2);
            EXPECT_EQ(state.lock.ntUser, 2 + round);
            EXPECT_EQ(console.classicCounter(), base + 2);

            const std::int64_t added = addLock("SHARED-" + std::to_string(round));
            netclient::LockClient other;
            other.connect(server.address());
            EXPECT_EQ(other.open(Model::Classic, added).front().slot, added);
            ASSERT_EQ(runAdmin({"unplug", std::to_string(added)}).status, 0);
            EXPECT_THROW(other.open(Model::Classic, added), netclient::NetError);

            EXPECT_EQ(deletedStoreFiles(console.pid(), m_temp.path()), "");
            EXPECT_EQ(console.quit(), 0);
            EXPECT_EQ(deletedStoreFiles(server.pid(), m_temp.path()), "");

            // An acknowledged network write survives the server's crash.
            session.client.write(locks::Cell::Counter, base + 3);
            server.kill();
        }
        EXPECT_EQ(adminShow(classicSlot).at("counter"), base + 3);

        // A clean stop of the server keeps what the admin tool changed while it served.
        std::int64_t added = 0;
        {
            ServerProcess server(m_temp.path());
            ComponentUser console;
            ASSERT_EQ(
                runAdmin({"set", std::to_string(classicSlot), "--counter", std::to_string(base + 4)}).status,
                0);
            added = addLock("KEPT-" + std::to_string(round));
            EXPECT_EQ(Session(server).client.read().lock.counter, base + 4);
            EXPECT_EQ(console.classicCounter(), base + 4);
            EXPECT_EQ(server.stop(), 0);
            EXPECT_EQ(console.classicCounter(), base + 4);
        }
        EXPECT_EQ(adminShow(classicSlot).at("counter"), base + 4);
        EXPECT_EQ(adminShow(added).at("serialNumber"), "KEPT-" + std::to_string(round));
        EXPECT_EQ(adminShow(ombrixSlot).at("model"), "ombrix");
        if (HasFailure())
            return;
    }
}

// The server answers reads from its own copy of the locks, renewed once per batch of requests: with
// clients keeping it busy, every read still sees what the admin tool committed before it was sent.
TEST_F(SharedStoreTest, ReadsOfABusyServerSeeEveryChangeCommittedBeforeThem)
{
    ServerProcess server(m_temp.path());
    std::atomic<std::int32_t> committed = 0;
    std::vector<std::string> faults(4);
    {
        std::vector<std::jthread> readers;
        for (std::string& fault : faults)
            readers.emplace_back([&server, &committed, &fault](const std::stop_token& stop) {
                try {
                    Session session(server);
                    while (!stop.stop_requested() && fault.empty()) {
                        const std::int32_t before = committed;
                        const std::int32_t seen = session.client.read().lock.counter;
                        if (seen < before)
                            fault = "read " + std::to_string(seen) + " after " + std::to_string(before) +
                                    " was committed";
                    }
                } catch (const std::exception& error) {
                    fault = error.what();
                }
            });
        Session checker(server);
        for (std::int32_t value = 1; value <= faultRounds(10); ++value) {
            ASSERT_EQ(
                runAdmin({"set", std::to_string(classicSlot), "--counter", std::to_string(value)}).status, 0);
            committed = value;
            EXPECT_EQ(checker.client.read().lock.counter, value);
        }
    }
    for (const std::string& fault : faults)
        EXPECT_EQ(fault, "");
}

// Removed by hand, the log and shared memory the server holds are no longer the store's: the server
// fails its next request, saying so, and opens the store again (its reading and its writing
// connection), so that what it serves and writes is what the other programs see.
TEST_F(SharedStoreTest, FilesRemovedUnderTheServerFailItsNextRequestAndItOpensTheStoreAgain)
{
    // Made and closed first, so that the store file holds the locks and the log only what follows.
    ASSERT_EQ(runAdmin({"init"}).status, 0);
    ServerProcess server(m_temp.path());
    Session session(server);
    session.client.write(locks::Cell::Counter, 5);
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(m_temp.path().string() + suffix);

    EXPECT_THROW(session.client.read(), netclient::NetError);
    session.client.write(locks::Cell::Counter, 6);
    EXPECT_EQ(adminShow(classicSlot).at("counter"), 6);
    ASSERT_EQ(runAdmin({"set", std::to_string(classicSlot), "--counter", "7"}).status, 0);
    EXPECT_EQ(session.client.read().lock.counter, 7);
    EXPECT_EQ(deletedStoreFiles(server.pid(), m_temp.path()), "");
    EXPECT_TRUE(server.waitForLog(std::regex("-wal was removed or replaced while in use"))) << server.log();
}

} // namespace
} // namespace yelk::test

#include "FaultRounds.h"
#include "FaultWriter.h"
#include "StorePrograms.h"

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;
using store::LockStore;

// The store opens and holds write acknowledged or, if the writer died during the next one, that
// one, whole: text and counter from the same write.
void expectWholeWrite(const std::filesystem::path& path, std::int32_t acknowledged, unsigned seed)
{
    const auto lock = LockStore(path, LockStore::Open::MustExist).lock(classicSlot);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->counter == acknowledged || lock->counter == acknowledged + 1)
        << "acknowledged " << acknowledged << ", stored " << lock->counter << " (seed " << seed << ")";
    EXPECT_EQ(lock->dataPartition, textOf(lock->counter)) << "a write was half applied (seed " << seed << ")";
}

class CrashSafetyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        store::LockUpdate first;
        first.counter = 0;
        first.dataPartition = textOf(0);
        LockStore(m_temp.path()).updateLock(classicSlot, first);
        m_random.seed(m_seed);
        m_console.emplace();
    }

    // Every crash happens with other programs on the same store: a console holding it open all along,
    // and the admin tool coming and going. Both read what the store holds.
    void expectOthersRead(std::int32_t counter)
    {
        EXPECT_EQ(m_console->classicCounter(), counter) << "the console's components (seed " << m_seed << ")";
        EXPECT_EQ(adminShow(classicSlot).at("counter"), counter) << "the admin tool (seed " << m_seed << ")";
    }

    TempStore m_temp;
    std::optional<ComponentUser> m_console;
    const unsigned m_seed = faultSeed();
    std::mt19937 m_random;
};

TEST_F(CrashSafetyTest, StoreWriterKilledAtRandomMoments)
{
    std::int32_t acknowledged = 0;
    for (int round = 0; round < faultRounds(30); ++round) {
        {
            ChildProcess writer(
                {YELK_FAULT_WRITER_PATH, m_temp.path().string(), std::to_string(acknowledged + 1)},
                ChildProcess::Capture::Output);
            ASSERT_TRUE(writer.waitFor(std::regex("ack")));
            std::this_thread::sleep_for(std::chrono::microseconds(m_random() % 20000));
            writer.signalAndWait(SIGKILL);
            acknowledged = lastAck(writer.captured());
        }
        expectWholeWrite(m_temp.path(), acknowledged, m_seed);
        acknowledged = LockStore(m_temp.path()).lock(classicSlot)->counter;
        expectOthersRead(acknowledged);
        if (HasFailure())
            return;
    }
}

TEST_F(CrashSafetyTest, AdminToolKilledAtRandomMoments)
{
    std::int32_t acknowledged = 0;
    for (int round = 1; round <= faultRounds(30); ++round) {
        const std::int32_t next = acknowledged + 1;
        ChildProcess admin({YELK_LOCKADMIN_PATH, "set", std::to_string(classicSlot), "--data", textOf(next),
                            "--counter", std::to_string(next)},
                           ChildProcess::Capture::Error);
        // Most rounds land the kill inside the run, some after it ends; both must leave a whole store.
        std::this_thread::sleep_for(std::chrono::microseconds(m_random() % 30000));
        const int status = admin.signalAndWait(SIGKILL);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << admin.captured();
            acknowledged = next;
        }
        expectWholeWrite(m_temp.path(), acknowledged, m_seed);
        acknowledged = LockStore(m_temp.path()).lock(classicSlot)->counter;
        expectOthersRead(acknowledged);
        if (HasFailure())
            return;
    }
}

TEST_F(CrashSafetyTest, ServerKilledUnderLoadKeepsAcknowledgedWritesAndFreesEverySeat)
{
    for (int round = 0; round < faultRounds(5); ++round) {
        ServerProcess server(m_temp.path());
        ASSERT_EQ(runAdmin({"list"}).status, 0);
        netclient::LockClient writer;
        writer.connect(server.address());
        writer.open(locks::Model::Classic);
        writer.login(std::string(store::defaults::classicReadWriteKey));
        // Readers holding the other seats, reading as fast as they can.
        std::atomic<bool> stop = false;
        std::vector<std::jthread> readers;
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([&] {
                try {
                    netclient::LockClient reader;
                    reader.connect(server.address());
                    reader.open(locks::Model::Classic);
                    reader.login(std::string(store::defaults::classicReadKey));
                    while (!stop)
                        reader.read();
                } catch (const netclient::NetError&) {
                    // the server is gone
                }
            });
        }

        std::int32_t acknowledged = writer.read().lock.counter;
        const auto killAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + m_random() % 200);
        std::jthread killer([&] {
            std::this_thread::sleep_until(killAt);
            server.kill();
        });
        try {
            for (;;) {
                // Counter and text in two writes: each must be whole, the pair need not be.
                writer.write(locks::Cell::Counter, acknowledged + 1);
                ++acknowledged;
            }
        } catch (const netclient::NetError&) {
        }
        killer.join();
        stop = true;
        readers.clear();

        const auto lock = LockStore(m_temp.path(), LockStore::Open::MustExist).lock(classicSlot);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->counter == acknowledged || lock->counter == acknowledged + 1)
            << "acknowledged " << acknowledged << ", stored " << lock->counter << " (seed " << m_seed << ")";
        expectOthersRead(lock->counter);

        // Restarted on the same store, the server holds no seat from before.
        ServerProcess restarted(m_temp.path());
        netclient::LockClient fresh;
        fresh.connect(restarted.address());
        EXPECT_EQ(fresh.open(locks::Model::Classic).front().onLineUsers, 0);
        fresh.login(std::string(store::defaults::classicReadKey));
        EXPECT_EQ(fresh.read().onLineUsers, 1);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace yelk::test

// A published key set while a server that reaches the network runs: the server started clean,
// so only what it finds when the store changes keeps the lock off the network.
#include "StorePrograms.h"

#include "classic/ClassicStatus.h"
#include "netclient/LockClient.h"
#include "ombrix/OmbrixStatus.h"
#include "store/LockStore.h"

#include "NamedCase.h"
#include "OwnKeys.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <fstream>

namespace yelk::test {
namespace {

using netclient::Failure;
using netclient::NetError;
using yelk::test::PrintTo;

std::string keyLines(const std::vector<store::NewKey>& keys)
{
    std::string lines;
    for (const store::NewKey& key : keys)
        lines += std::string(locks::roleName(key.role)) + "=" + key.key + "\n";
    return lines;
}

struct PublishedCase
{
    std::string name;
    locks::Model model;
    std::int64_t slot;
    std::vector<store::NewKey> published; // what the operator sets while the server runs
    std::string_view loginKey;            // the published key a client then logs in with
    std::string warning;                  // what the admin tool says about it
    std::int16_t componentStatus;         // the status the lock's component shows for the refusal
};

class PublishedKeyAfterStart : public testing::TestWithParam<PublishedCase>
{
protected:
    void SetUp() override
    {
        store::LockStore store(temp.path());
        for (const locks::Lock& lock : store.locks())
            store.updateLock(lock.slot, {}, ownKeys(lock.model));
    }

    // Sets keys on the lock with the admin tool, as an operator does; its output.
    std::string setKeys(std::int64_t slot, const std::vector<store::NewKey>& keys)
    {
        const auto file = temp.folder() / "keys.txt";
        std::ofstream(file) << keyLines(keys);
        const ProgramRun run = runAdmin({"set", std::to_string(slot), "--keys-file", file.string()});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Updated lock " + std::to_string(slot) + "."), std::string::npos)
            << run.output;
        return run.output;
    }

    TempStore temp;
};

TEST_P(PublishedKeyAfterStart, IsRefusedToTheNetworkUntilTheLockHasKeysOfItsOwn)
{
    const PublishedCase& c = GetParam();
    // Listening on every address reaches the network; the test still connects over loopback.
    ServerProcess server(temp.path(), {"--listen", "0.0.0.0"});

    const std::string output = setKeys(c.slot, c.published);
    EXPECT_NE(output.find(c.warning), std::string::npos) << output;

    netclient::LockClient client;
    client.connect(server.address());
    client.open(c.model, c.slot);
    try {
        client.login(c.loginKey);
        ADD_FAILURE() << "a published key logged in to lock " << c.slot << " over the network";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::NotPermitted) << error.what();
        EXPECT_NE(
            std::string(error.what()).find("Lock " + std::to_string(c.slot) + " opens with a key published"),
            std::string::npos)
            << error.what();
        const std::int16_t status = c.model == locks::Model::Classic
                                        ? lockcomp::classicStatusOf(error.failure())
                                        : lockcomp::ombrixStatusOf(error.failure());
        EXPECT_EQ(status, c.componentStatus);
    }
    EXPECT_FALSE(client.grant());
    const std::string slot = std::to_string(c.slot);
    EXPECT_TRUE(server.waitForLog(std::regex("(lock " + slot + " opens with a published default key)")))
        << server.log();
    EXPECT_TRUE(server.waitForLog(std::regex("(refused on lock " + slot + ": a published default key)")))
        << server.log();

    // Keys of its own serve the lock again, without a restart.
    const auto fresh = ownKeys(c.model);
    EXPECT_EQ(setKeys(c.slot, fresh).find("Warning"), std::string::npos);
    netclient::LockClient again;
    again.connect(server.address());
    again.open(c.model, c.slot);
    EXPECT_EQ(again.login(fresh.front().key).slot, c.slot);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, PublishedKeyAfterStart,
    testing::Values(
        PublishedCase{
            "ClassicReadWriteKey",
            locks::Model::Classic,
            1,
            {{locks::KeyRole::ReadWrite, std::string(store::defaults::classicReadWriteKey)}},
            store::defaults::classicReadWriteKey,
            "Warning: the readwrite key is published with this program (the console's built-in keys): "
            "anyone may open lock 1 with it. A lock server that reaches the network serves the lock to "
            "no network session until it has keys of its own (yelk-lockadmin set 1 --keys-file -).",
            7},
        PublishedCase{"SecondModelAllKeys",
                      locks::Model::Ombrix,
                      4,
                      {{locks::KeyRole::User, std::string(store::defaults::ombrixUserKey)},
                       {locks::KeyRole::Safe1, std::string(store::defaults::ombrixSafeKey1)},
                       {locks::KeyRole::Safe2, std::string(store::defaults::ombrixSafeKey2)}},
                      store::defaults::ombrixUserKey,
                      "Warning: the user, safe1, safe2 keys are published with this program (the console's "
                      "built-in keys): anyone may open lock 4 with them.",
                      8}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

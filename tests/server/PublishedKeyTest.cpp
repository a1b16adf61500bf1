/*
 * Checks when a lock server agrees to serve a store that still has published default keys, mostly
 * by running the server as a child process on a temporary store and reading its log and exit
 * status. The address rule is tested alone first, then whole starts for mixes of address, options
 * and store state, then what a new store holds and how keys of an earlier salt are reported. A
 * test prepares the store before the process starts, and where it looks into the store again it
 * does so after the process has ended, so it sees what the server left there.
 */
#include "server/service/PublishedKeyGuard.h"
#include "store/LockStore.h"

#include "EarlierStores.h"
#include "NamedCase.h"
#include "OwnKeys.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

struct AddressCase
{
    std::string name;
    std::string address;
    bool reachesNetwork;
};

class ListenAddress : public testing::TestWithParam<AddressCase>
{
};

TEST_P(ListenAddress, ReachesTheNetworkUnlessLoopback)
{
    // make_address throws on text that is no address, so a mistyped case fails the test instead of
    // comparing a wrong value.
    EXPECT_EQ(server::reachesNetwork(asio::ip::make_address(GetParam().address)), GetParam().reachesNetwork);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ListenAddress,
                         testing::Values(AddressCase{"Loopback", "127.0.0.1", false},
                                         AddressCase{"OtherLoopback", "127.8.9.10", false},
                                         AddressCase{"LoopbackV6", "::1", false},
                                         AddressCase{"LoopbackMappedToV6", "::ffff:127.0.0.1", false},
                                         AddressCase{"AnyV4", "0.0.0.0", true},
                                         AddressCase{"AnyV6", "::", true},
                                         AddressCase{"LanAddress", "192.0.2.10", true},
                                         AddressCase{"LanAddressMappedToV6", "::ffff:192.0.2.10", true},
                                         AddressCase{"LinkLocalV6", "fe80::1", true}),
                         [](const auto& info) { return info.param.name; });

enum class StoreState
{
    Missing,
    Defaults,
    OwnKeysButLock4, // every lock re-keyed but the first second-model lock
    OwnKeys,
};

enum class ServingOutcome
{
    Serves,
    RefusesPublishedKeys, // exit 1 before listening, naming the locks
    PassesTheKeyCheck,    // goes on to listen, which an address of no interface here cannot
};

struct ServeCase
{
    std::string name;
    std::string address;
    std::vector<std::string> options;
    StoreState store;
    ServingOutcome outcome;
    std::string named = ""; // the locks the refusal names
};

class ServingPublishedKeys : public testing::TestWithParam<ServeCase>
{
protected:
    // Brings the store into the case's state before the test body starts a server on it. Missing
    // returns early and leaves the path alone, so the server itself has to create the store.
    void SetUp() override
    {
        if (GetParam().store == StoreState::Missing)
            return;
        store::LockStore store(temp.path());
        for (const locks::Lock& lock : store.locks()) {
            // With Defaults each lock keeps its keys, with OwnKeys none does. With OwnKeysButLock4
            // slots 1, 2, 3 and 5 get new keys and slot 4 keeps its published ones, which shows
            // that a single such lock is enough for a refusal.
            const bool keep = GetParam().store == StoreState::Defaults ||
                              (GetParam().store == StoreState::OwnKeysButLock4 && lock.slot == 4);
            if (!keep)
                store.updateLock(lock.slot, {}, ownKeys(lock.model));
        }
    }

    TempStore temp;
};

TEST_P(ServingPublishedKeys, OnlyOnLoopbackOrWhenAllowed)
{
    const ServeCase& c = GetParam();
    if (c.outcome == ServingOutcome::Serves) {
        std::vector<std::string> options{"--listen", c.address};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ServerProcess server(temp.path(), options);
        // Loopback with default keys is served without a word about it in the log, so the warning
        // text must be absent as well as the refusal.
        EXPECT_EQ(server.log().find("published"), std::string::npos) << server.log();
        EXPECT_EQ(server.stop(), 0);
        return;
    }
    // The remaining outcomes end by themselves, so the server runs as a plain child whose error
    // output is captured. Port 0 lets the system choose a free port; a failure to listen then
    // comes from the address and not from a port in use.
    std::vector<std::string> arguments{
        YELK_LOCKSERVER_PATH, "--listen",       c.address, "--port", "0", "--store",
        temp.path().string(), "--admin-socket", ""};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ChildProcess server(arguments, ChildProcess::Capture::Error);
    const int status = server.finish();
    const std::string log = server.captured();
    // A refusal and a failure to listen both exit with 1, so the status cannot tell them apart and
    // the log checks below do. WEXITSTATUS has a meaning only after a normal exit, hence WIFEXITED
    // first: a server killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
    if (c.outcome == ServingOutcome::RefusesPublishedKeys) {
        // The list stands between "opens " and the colon, so it has to match from end to end: one
        // lock too many or too few fails the search.
        EXPECT_NE(log.find("Not serving the network: a published default key opens " + c.named + ":"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("yelk-lockadmin set SLOT --keys-file -"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("published"), std::string::npos) << log;
    }
    if (c.store == StoreState::Missing) {
        // The server made its store before it failed to listen, and put no lock in it. MustExist
        // keeps this check from creating a store of its own, which would come with the default
        // locks.
        EXPECT_TRUE(store::LockStore(temp.path(), store::LockStore::Open::MustExist).locks().empty());
    }
}

// The text follows the server's wording exactly: locks by rising slot, separated by semicolons,
// with the roles of each in parentheses.
const std::string allDefaultLocks = "lock 1 (read, readwrite); lock 2 (read, readwrite); lock 3 (read, "
                                    "readwrite); lock 4 (user, safe1, safe2); lock 5 (user, safe1, safe2)";

INSTANTIATE_TEST_SUITE_P(
    Stores, ServingPublishedKeys,
    testing::Values(
        ServeCase{"LoopbackWithDefaultKeys", "127.0.0.1", {}, StoreState::Defaults, ServingOutcome::Serves},
        ServeCase{"AnyV4WithDefaultKeys",
                  "0.0.0.0",
                  {},
                  StoreState::Defaults,
                  ServingOutcome::RefusesPublishedKeys,
                  allDefaultLocks},
        ServeCase{"AnyV6WithDefaultKeys",
                  "::",
                  {},
                  StoreState::Defaults,
                  ServingOutcome::RefusesPublishedKeys,
                  allDefaultLocks},
        ServeCase{"LanAddressWithOneDefaultLockLeft",
                  "192.0.2.10",
                  {},
                  StoreState::OwnKeysButLock4,
                  ServingOutcome::RefusesPublishedKeys,
                  "lock 4 (user, safe1, safe2)"},
        ServeCase{"LanAddressWithDefaultKeysAllowed",
                  "192.0.2.10",
                  {"--allow-default-keys"},
                  StoreState::Defaults,
                  ServingOutcome::PassesTheKeyCheck},
        ServeCase{"LanAddressWithOwnKeys",
                  "192.0.2.10",
                  {},
                  StoreState::OwnKeys,
                  ServingOutcome::PassesTheKeyCheck},
        // A new store made for the network has no lock, so no published key to refuse.
        ServeCase{"LanAddressWithANewStore",
                  "192.0.2.10",
                  {},
                  StoreState::Missing,
                  ServingOutcome::PassesTheKeyCheck}),
    [](const auto& info) { return info.param.name; });

TEST(NewServerStore, OnLoopbackHasTheDefaultLocksUnlessAskedEmpty)
{
    const struct
    {
        std::vector<std::string> options;
        std::size_t locks;
    } cases[] = {{{}, 5}, {{"--empty-store"}, 0}};
    for (const auto& c : cases) {
        // A fresh path for each case, since a store left by the first would already have its five
        // locks and hide what --empty-store does.
        TempStore temp;
        ServerProcess server(temp.path(), c.options);
        EXPECT_EQ(server.stop(), 0);
        EXPECT_EQ(store::LockStore(temp.path(), store::LockStore::Open::MustExist).locks().size(), c.locks);
    }
}

// Keys set before the store gave its keys one salt: the server cannot slow or log guesses at them,
// so it names their locks at start and in the sessions report, with the command for fresh keys.
struct EarlierSaltCase
{
    std::string name;
    std::optional<std::int64_t> earlierKeyOn; // lock given a read/write key of a salt of its own
    std::string named;                        // in the log; empty: no such line
    std::string reported;                     // in "yelk-lockserver sessions"; empty: no such line
};

class EarlierSaltKeys : public testing::TestWithParam<EarlierSaltCase>
{
};

TEST_P(EarlierSaltKeys, AreNamedAtStartAndInTheSessionsReport)
{
    const EarlierSaltCase& c = GetParam();
    TempStore temp;
    // The unnamed store object is destroyed at the end of this statement, so it is closed again
    // before the earlier key is set and the server starts.
    store::LockStore(temp.path()); // the default locks
    if (c.earlierKeyOn)
        setEarlierKey(temp.path(), *c.earlierKeyOn, locks::KeyRole::ReadWrite, "A7");
    ServerProcess server(temp.path());
    // The report comes from the running server through its admin socket, so this second process
    // has to finish while the server is still up.
    ChildProcess sessions({YELK_LOCKSERVER_PATH, "sessions", "--admin-socket", server.adminSocket().string()},
                          ChildProcess::Capture::Output);
    EXPECT_EQ(sessions.finish(), 0) << sessions.captured();
    const std::string report = sessions.captured();
    const std::string log = server.log();
    // The shared words "earlier salt" are searched for here, as they occur in both texts. The
    // return matters too: searching the report for an empty text succeeds at position 0 and would
    // prove nothing.
    if (c.named.empty()) {
        EXPECT_EQ(log.find("earlier salt"), std::string::npos) << log;
        EXPECT_EQ(report.find("earlier salt"), std::string::npos) << report;
        return;
    }
    EXPECT_NE(log.find(c.named +
                       ": this server cannot tell guesses at them from honest logins, so it neither "
                       "slows nor logs them. Give each lock fresh keys with \"yelk-lockadmin set SLOT "
                       "--keys-file -\""),
              std::string::npos)
        << log;
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Stores, EarlierSaltKeys,
    testing::Values(EarlierSaltCase{"OneSalt", std::nullopt, "", ""},
                    EarlierSaltCase{
                        "ReadWriteKeyOfAnEarlierSalt", 2, "keys of an earlier salt on lock 2 (readwrite)",
                        "Lock 2 (YS-200001) has keys of an earlier salt (readwrite): guesses at them "
                        "are neither slowed nor logged. Give it fresh keys: yelk-lockadmin set 2 "
                        "--keys-file -"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

// The second-model component's rules: which lock a find opens and the status it leaves, the
// variant each cell kind reads as, and every write that must fail and change nothing.
#include "NamedCase.h"
#include "OmbrixComponentFixture.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using com::Variant;
using testing::HasSubstr;
using testing::IsEmpty;

using Stage = std::function<void(store::LockStore&)>;

struct FindCase
{
    std::string name;
    Stage stage;
    Keys keys;
    std::int16_t status;
    std::u16string openSerial; // empty: no lock is open
};

class OmbrixFindTest : public OmbrixComponentTest, public testing::WithParamInterface<FindCase>
{
};

TEST_P(OmbrixFindTest, OpensTheFirstLockAcceptingAllThreeKeys)
{
    const auto& c = GetParam();
    if (c.stage)
        c.stage(store());
    std::int16_t result = -1;
    ASSERT_EQ(ombrix().FindFirst(c.keys.user, c.keys.safe1, c.keys.safe2, &result, nullptr), com::result::ok);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(result, c.status);
    EXPECT_EQ(openSerial(), c.openSerial);
}

Keys withUser(std::u16string key)
{
    Keys keys;
    keys.user = std::move(key);
    return keys;
}
Keys withSafe1(std::u16string key)
{
    Keys keys;
    keys.safe1 = std::move(key);
    return keys;
}
Keys withSafe2(std::u16string key)
{
    Keys keys;
    keys.safe2 = std::move(key);
    return keys;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OmbrixFindTest,
    testing::Values(
        FindCase{"DefaultKeys", {}, {}, status::Success, u"OM-300001"},
        FindCase{"WrongUserKey", {}, withUser(otherKey), status::NoLock, u""},
        FindCase{"WrongSafeKey1", {}, withSafe1(otherKey), status::NoLock, u""},
        FindCase{"WrongSafeKey2", {}, withSafe2(otherKey), status::NoLock, u""},
        FindCase{"SafeKeysSwapped",
                 {},
                 Keys{wide(store::defaults::ombrixUserKey), wide(store::defaults::ombrixSafeKey2),
                      wide(store::defaults::ombrixSafeKey1)},
                 status::NoLock,
                 u""},
        FindCase{
            "UserKeyAsSafeKey", {}, withSafe1(wide(store::defaults::ombrixUserKey)), status::NoLock, u""},
        FindCase{"KeysCompareAsExactText", {}, withUser(u"7c41e09b2d5a38f6"), status::NoLock, u""},
        FindCase{"EmptyKeys", {}, Keys{u"", u"", u""}, status::NoLock, u""},
        FindCase{"ClassicKeysOpenNoSecondModelLock",
                 {},
                 Keys{wide(store::defaults::classicReadWriteKey), wide(store::defaults::classicReadKey),
                      wide(store::defaults::classicReadWriteKey)},
                 status::NoLock,
                 u""},
        FindCase{"FirstDetached",
                 [](store::LockStore& locks) { locks.setAttached(firstOmbrixSlot, false); },
                 {},
                 status::Success,
                 u"OM-300002"},
        FindCase{"FirstUserKeyChanged",
                 [](store::LockStore& locks) {
                     locks.setKey(firstOmbrixSlot, {locks::KeyRole::User, "ABCDEFABCDEFABCD"});
                 },
                 {},
                 status::Success,
                 u"OM-300002"},
        FindCase{"NoSecondModelLockAttached",
                 [](store::LockStore& locks) {
                     locks.setAttached(firstOmbrixSlot, false);
                     locks.setAttached(secondOmbrixSlot, false);
                 },
                 {},
                 status::NoLock,
                 u""},
        FindCase{"AddedLockWithOtherKeysOnly",
                 [](store::LockStore& locks) {
                     locks.removeLock(firstOmbrixSlot);
                     locks.removeLock(secondOmbrixSlot);
                     addOmbrix(locks, "OM-OTHER", "ABCDEFABCDEFABCD");
                 },
                 {},
                 status::NoLock,
                 u""}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixComponentTest, StatusBeforeAnyFindIsNoLockOpen)
{
    EXPECT_EQ(status(), status::NoLockOpen);
    EXPECT_THAT(dataFailure(lockcomp::OmbrixCounter), HasSubstr("No lock is open"));
}

TEST_F(OmbrixComponentTest, FailedFindLetsTheOpenLockGo)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    ASSERT_THAT(findFirst(withSafe2(otherKey)), IsEmpty());
    EXPECT_EQ(status(), status::NoLock);
    EXPECT_THAT(dataFailure(lockcomp::OmbrixCounter), HasSubstr("No lock is open"));
}

// A store that is not a lock store is reported by the find that meets it, and left as it was.
TEST_F(OmbrixComponentTest, DamagedStoreFailsTheFindAndIsLeftAlone)
{
    const std::string garbage(5000, '\x5a');
    std::ofstream(storePath(), std::ios::binary) << garbage;

    EXPECT_THAT(findFirst(), HasSubstr(storePath().string()));
    std::ifstream stored(storePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), garbage);
}

// Every readable kind on the first default lock, with its variant type.
struct ReadCase
{
    std::string name;
    std::int32_t kind;
    Variant value;
};

class OmbrixReadTest : public OmbrixComponentTest, public testing::WithParamInterface<ReadCase>
{
};

TEST_P(OmbrixReadTest, ReadsTheCellAsItsVariantType)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    EXPECT_EQ(data(GetParam().kind), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OmbrixReadTest,
    testing::Values(ReadCase{"SerialNumber", lockcomp::OmbrixSerialNumber, u"OM-300001"},
                    ReadCase{"SpecialId", lockcomp::OmbrixSpecialID, u"OSID-3001"},
                    ReadCase{"DataPartition", lockcomp::OmbrixDataPartition, u"Hello from Ombrix"},
                    ReadCase{"Counter", lockcomp::OmbrixCounter, std::int32_t{0}},
                    ReadCase{"Timer", lockcomp::OmbrixTimer, std::int32_t{0}},
                    ReadCase{"NetworkUser", lockcomp::OmbrixNetworkUser, std::int32_t{5}},
                    ReadCase{"MaxNetworkUser", lockcomp::OmbrixMaxNetworkUser, std::int32_t{10}}),
    [](const auto& info) { return info.param.name; });

struct ReadFailureCase
{
    std::string name;
    bool find;
    Stage afterFind;
    std::int32_t kind;
    std::string description;
};

class OmbrixReadFailureTest : public OmbrixComponentTest, public testing::WithParamInterface<ReadFailureCase>
{
};

TEST_P(OmbrixReadFailureTest, FailsWithADescriptionAndKeepsTheStatus)
{
    const auto& c = GetParam();
    if (c.find) {
        ASSERT_THAT(findFirst(), IsEmpty());
    }
    if (c.afterFind)
        c.afterFind(store());
    const std::int16_t before = status();
    EXPECT_THAT(dataFailure(c.kind), HasSubstr(c.description));
    EXPECT_EQ(status(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OmbrixReadFailureTest,
    testing::Values(
        ReadFailureCase{"OnLineUsersNeedTheNetwork",
                        true,
                        {},
                        lockcomp::OmbrixOnLineUser,
                        "On-line users are counted by a lock server"},
        ReadFailureCase{"KindAboveSeven", true, {}, 8, "there is no cell kind 8; the kinds are 0 to 7"},
        ReadFailureCase{"NegativeKind", true, {}, -1, "there is no cell kind -1"},
        ReadFailureCase{"NoLockOpen", false, {}, lockcomp::OmbrixSerialNumber, "No lock is open"},
        ReadFailureCase{"LockDetached", true,
                        [](store::LockStore& locks) { locks.setAttached(firstOmbrixSlot, false); },
                        lockcomp::OmbrixCounter, "The open lock is no longer attached"},
        ReadFailureCase{"LockRemoved", true,
                        [](store::LockStore& locks) { locks.removeLock(firstOmbrixSlot); },
                        lockcomp::OmbrixDataPartition, "The open lock has been removed"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixComponentTest, ReadsSeeAnotherWritersChanges)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    store().write(firstOmbrixSlot, locks::Cell::Counter, std::int32_t{4242});
    store().write(firstOmbrixSlot, locks::Cell::DataPartition, std::string("written elsewhere"));
    EXPECT_EQ(data(lockcomp::OmbrixCounter), Variant(std::int32_t{4242}));
    EXPECT_EQ(data(lockcomp::OmbrixDataPartition), Variant(u"written elsewhere"));
}

// Writes that land: the status is 0 and the store holds the value when the call returns.
struct WriteCase
{
    std::string name;
    std::int32_t kind;
    Variant value;
    Variant readBack;
};

class OmbrixWriteTest : public OmbrixComponentTest, public testing::WithParamInterface<WriteCase>
{
};

TEST_P(OmbrixWriteTest, LandsInTheStore)
{
    const auto& c = GetParam();
    ASSERT_THAT(findFirst(), IsEmpty());
    std::int16_t result = -1;
    com::FailureInfo failure;
    ASSERT_EQ(ombrix().SetData(c.kind, c.value, &result, &failure), com::result::ok)
        << convert::toUtf8(failure.description);
    EXPECT_EQ(result, status::Success);
    EXPECT_EQ(status(), status::Success);

    // Another instance, with its own store connection, reads what was written.
    const auto other = createOmbrix();
    std::int16_t ignored = 0;
    const Keys keys;
    ASSERT_EQ(other->FindFirst(keys.user, keys.safe1, keys.safe2, &ignored, nullptr), com::result::ok);
    Variant value;
    ASSERT_EQ(other->GetData(c.kind, &value, nullptr), com::result::ok);
    EXPECT_EQ(value, c.readBack);
}

const std::u16string fullPartition = std::u16string(255, u'a') + u"\U0001F512"; // 256 characters

INSTANTIATE_TEST_SUITE_P(
    Cells, OmbrixWriteTest,
    testing::Values(
        WriteCase{"DataPartition", lockcomp::OmbrixDataPartition, u"Grüße, Ωμέγα", u"Grüße, Ωμέγα"},
        WriteCase{"EmptyDataPartition", lockcomp::OmbrixDataPartition, u"", u""},
        WriteCase{"DataPartitionAtCapacity", lockcomp::OmbrixDataPartition, fullPartition, fullPartition},
        WriteCase{"CounterFromSmallInt", lockcomp::OmbrixCounter, std::int16_t{-7}, std::int32_t{-7}},
        WriteCase{"CounterLowest", lockcomp::OmbrixCounter, std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::min()},
        WriteCase{"TimerHighest", lockcomp::OmbrixTimer, std::numeric_limits<std::int32_t>::max(),
                  std::numeric_limits<std::int32_t>::max()},
        WriteCase{"NetworkUserAtMax", lockcomp::OmbrixNetworkUser, std::int32_t{10}, std::int32_t{10}},
        WriteCase{"NetworkUserZero", lockcomp::OmbrixNetworkUser, std::int32_t{0}, std::int32_t{0}}),
    [](const auto& info) { return info.param.name; });

// Writes that must fail: the call fails with a description, the status tells why, and no lock
// changes.
struct RefusedWriteCase
{
    std::string name;
    Stage beforeWrite; // after the find
    bool find;
    std::int32_t kind;
    Variant value;
    std::int16_t status;
    std::string description;
};

class OmbrixRefusedWriteTest : public OmbrixComponentTest,
                               public testing::WithParamInterface<RefusedWriteCase>
{
};

TEST_P(OmbrixRefusedWriteTest, FailsAndChangesNothing)
{
    const auto& c = GetParam();
    if (c.find) {
        ASSERT_THAT(findFirst(), IsEmpty());
    }
    if (c.beforeWrite)
        c.beforeWrite(store());
    const auto before = store().locks();
    std::int16_t result = -1;
    com::FailureInfo failure;
    EXPECT_TRUE(com::failed(ombrix().SetData(c.kind, c.value, &result, &failure)));
    EXPECT_THAT(convert::toUtf8(failure.description), HasSubstr(c.description));
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(result, c.status);
    EXPECT_EQ(store().locks(), before);
}

const std::string notWritable = "SetData writes cell kinds 2 to 5";

INSTANTIATE_TEST_SUITE_P(
    Rules, OmbrixRefusedWriteTest,
    testing::Values(
        RefusedWriteCase{"SerialNumber",
                         {},
                         true,
                         lockcomp::OmbrixSerialNumber,
                         u"X",
                         status::InvalidData,
                         notWritable + " (data partition, counter, timer, network user), not 0"},
        RefusedWriteCase{
            "SpecialId", {}, true, lockcomp::OmbrixSpecialID, u"X", status::InvalidData, notWritable},
        RefusedWriteCase{"MaxNetworkUser",
                         {},
                         true,
                         lockcomp::OmbrixMaxNetworkUser,
                         std::int32_t{3},
                         status::InvalidData,
                         notWritable},
        RefusedWriteCase{"OnLineUsers",
                         {},
                         true,
                         lockcomp::OmbrixOnLineUser,
                         std::int32_t{1},
                         status::InvalidData,
                         notWritable},
        RefusedWriteCase{"UnknownKind", {}, true, 8, std::int32_t{1}, status::InvalidData, notWritable},
        RefusedWriteCase{"NegativeKind", {}, true, -1, std::int32_t{1}, status::InvalidData, notWritable},
        RefusedWriteCase{"TextForCounter",
                         {},
                         true,
                         lockcomp::OmbrixCounter,
                         u"5",
                         status::InvalidData,
                         "SetData: the counter takes an integer, not a text"},
        RefusedWriteCase{"BooleanForTimer",
                         {},
                         true,
                         lockcomp::OmbrixTimer,
                         true,
                         status::InvalidData,
                         "the timer takes an integer, not a boolean"},
        RefusedWriteCase{"NullForNetworkUser",
                         {},
                         true,
                         lockcomp::OmbrixNetworkUser,
                         Variant::null(),
                         status::InvalidData,
                         "the network user takes an integer, not null"},
        RefusedWriteCase{"NumberForDataPartition",
                         {},
                         true,
                         lockcomp::OmbrixDataPartition,
                         std::int32_t{5},
                         status::InvalidData,
                         "the data partition takes a text, not a 32-bit integer"},
        RefusedWriteCase{"NothingForDataPartition",
                         {},
                         true,
                         lockcomp::OmbrixDataPartition,
                         Variant(),
                         status::InvalidData,
                         "the data partition takes a text, not nothing"},
        RefusedWriteCase{"DataPartitionOverCapacity",
                         {},
                         true,
                         lockcomp::OmbrixDataPartition,
                         fullPartition + u"b",
                         status::InvalidData,
                         "at most 256"},
        RefusedWriteCase{"NetworkUserAboveMax",
                         {},
                         true,
                         lockcomp::OmbrixNetworkUser,
                         std::int32_t{11},
                         status::InvalidData,
                         "between 0 and the lock's maximum, 10; it was 11"},
        RefusedWriteCase{"NetworkUserNegative",
                         {},
                         true,
                         lockcomp::OmbrixNetworkUser,
                         std::int16_t{-1},
                         status::InvalidData,
                         "it was -1"},
        RefusedWriteCase{"NoLockOpen",
                         {},
                         false,
                         lockcomp::OmbrixCounter,
                         std::int32_t{7},
                         status::NoLockOpen,
                         "No lock is open"},
        RefusedWriteCase{
            "LockDetached", [](store::LockStore& locks) { locks.setAttached(firstOmbrixSlot, false); }, true,
            lockcomp::OmbrixTimer, std::int32_t{7}, status::LockGone, "The open lock is no longer attached"},
        RefusedWriteCase{"LockRemoved", [](store::LockStore& locks) { locks.removeLock(firstOmbrixSlot); },
                         true, lockcomp::OmbrixDataPartition, u"lost", status::LockGone,
                         "The open lock has been removed"}),
    [](const auto& info) { return info.param.name; });

// No write lands without the keys that grant it: a find whose safe key is refused leaves no lock
// to write to, even right after a find that opened one.
TEST_F(OmbrixComponentTest, RefusedSafeKeyGrantsNoWrite)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    ASSERT_THAT(findFirst(withSafe1(otherKey)), IsEmpty());
    const auto before = store().locks();
    for (const std::int32_t kind : {lockcomp::OmbrixDataPartition, lockcomp::OmbrixNetworkUser})
        EXPECT_THAT(
            setData(kind, kind == lockcomp::OmbrixDataPartition ? Variant(u"x") : Variant(std::int32_t{1})),
            HasSubstr("No lock is open"));
    EXPECT_EQ(store().locks(), before);
}

} // namespace
} // namespace yelk::test

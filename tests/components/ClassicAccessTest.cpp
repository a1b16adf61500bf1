// The classic component's status codes and access rules on page 1's path: Initialize, user key,
// Show Yelk Info, then the cells.
#include "ClassicComponentFixture.h"
#include "NamedCase.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using testing::HasSubstr;
using testing::IsEmpty;

using Stage = std::function<void(store::LockStore&)>;

void detachClassicLocks(store::LockStore& locks)
{
    for (const auto slot : {standardSlot, firstHidSlot, secondHidSlot})
        locks.setAttached(slot, false);
}

struct StatusCase
{
    std::string name;
    Stage beforeInitialize;
    bool initialize = true;
    Stage beforeShowInfo;
    std::optional<std::u16string> key; // none: the key is never set
    Stage afterShowInfo;
    std::int16_t initializeStatus;
    std::int16_t showInfoStatus;
    std::string readFailure; // empty: reading Counter works
    std::string writeFailure;
};

class ClassicStatusTest : public ClassicComponentTest, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(ClassicStatusTest, StatusAndAccess)
{
    const auto& c = GetParam();
    if (c.beforeInitialize)
        c.beforeInitialize(store());
    if (c.initialize) {
        com::putProperty(yelk(), id::Initialize, true);
        EXPECT_EQ(status(), c.initializeStatus);
    }
    if (c.beforeShowInfo)
        c.beforeShowInfo(store());
    if (c.key)
        com::putProperty(yelk(), id::UserPassWord, *c.key);
    com::putProperty(yelk(), id::ShowYelkInfo, true);
    EXPECT_EQ(status(), c.showInfoStatus);
    if (c.afterShowInfo)
        c.afterShowInfo(store());

    const auto read = [&] { com::getProperty(yelk(), id::Counter); };
    const auto write = [&] { com::putProperty(yelk(), id::Counter, std::int32_t{7}); };
    if (c.readFailure.empty())
        EXPECT_THAT(failureOf(read), IsEmpty());
    else
        EXPECT_THAT(failureOf(read), HasSubstr(c.readFailure));
    if (c.writeFailure.empty())
        EXPECT_THAT(failureOf(write), IsEmpty());
    else
        EXPECT_THAT(failureOf(write), HasSubstr(c.writeFailure));
}

const std::string noKeyBeforeInfo =
    "No key has been accepted for this lock: set the user key and press Show Yelk Info first";
const std::string readOnly = "The read key cannot write: use the read/write key";

INSTANTIATE_TEST_SUITE_P(
    Rules, ClassicStatusTest,
    testing::Values(
        StatusCase{"ReadWriteKeyReadsAndWrites",
                   {},
                   true,
                   {},
                   readWriteKey,
                   {},
                   status::Success,
                   status::Success,
                   "",
                   ""},
        StatusCase{
            "ReadKeyCannotWrite", {}, true, {}, readKey, {}, status::Success, status::Success, "", readOnly},
        StatusCase{"WrongKey",
                   {},
                   true,
                   {},
                   u"0123456789ABCDEF",
                   {},
                   status::Success,
                   status::UserKeyError,
                   noKeyBeforeInfo,
                   noKeyBeforeInfo},
        StatusCase{"KeyNeverSet",
                   {},
                   true,
                   {},
                   std::nullopt,
                   {},
                   status::Success,
                   status::UserKeyError,
                   noKeyBeforeInfo,
                   noKeyBeforeInfo},
        StatusCase{"ShowInfoWithoutInitialize",
                   {},
                   false,
                   {},
                   readWriteKey,
                   {},
                   0,
                   status::AbsenceLock,
                   noLock,
                   noLock},
        StatusCase{"NoClassicLockAttached",
                   detachClassicLocks,
                   true,
                   {},
                   readWriteKey,
                   {},
                   status::AbsenceLock,
                   status::AbsenceLock,
                   noLock,
                   noLock},
        StatusCase{"LockDetachedNoOtherAttached",
                   {},
                   true,
                   detachClassicLocks,
                   readWriteKey,
                   {},
                   status::Success,
                   status::AbsenceLock,
                   noKeyBeforeInfo,
                   noKeyBeforeInfo},
        StatusCase{"LockDetachedAnotherInItsPlace",
                   {},
                   true,
                   [](store::LockStore& locks) { locks.setAttached(standardSlot, false); },
                   readWriteKey,
                   {},
                   status::Success,
                   status::LockChange,
                   noKeyBeforeInfo,
                   noKeyBeforeInfo},
        StatusCase{"LockRemovedAnotherInItsPlace",
                   {},
                   true,
                   [](store::LockStore& locks) { locks.removeLock(standardSlot); },
                   readWriteKey,
                   {},
                   status::Success,
                   status::LockChange,
                   noKeyBeforeInfo,
                   noKeyBeforeInfo},
        StatusCase{"LockDetachedAfterKeyAccepted",
                   {},
                   true,
                   {},
                   readWriteKey,
                   [](store::LockStore& locks) { locks.setAttached(standardSlot, false); },
                   status::Success,
                   status::Success,
                   "no longer attached",
                   "no longer attached"},
        StatusCase{"LockRemovedAfterKeyAccepted",
                   {},
                   true,
                   {},
                   readWriteKey,
                   [](store::LockStore& locks) { locks.removeLock(standardSlot); },
                   status::Success,
                   status::Success,
                   "has been removed",
                   "has been removed"}),
    [](const auto& info) { return info.param.name; });

// A store that is not a lock store is reported by the call that meets it, and left as it was.
TEST_F(ClassicComponentTest, DamagedStoreFailsTheCallAndIsLeftAlone)
{
    const std::string garbage(5000, '\x5a');
    std::ofstream(storePath(), std::ios::binary) << garbage;

    EXPECT_THAT(failureOf([&] { com::putProperty(yelk(), id::Initialize, true); }),
                HasSubstr(storePath().string()));
    std::ifstream stored(storePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), garbage);
}

TEST_F(ClassicComponentTest, InitializeForgetsTheAcceptedKey)
{
    open(yelk(), readWriteKey);
    ASSERT_EQ(status(), status::Success);
    com::putProperty(yelk(), id::Initialize, true);
    EXPECT_EQ(status(), status::Success);
    EXPECT_THAT(failureOf([&] { com::getProperty(yelk(), id::Counter); }), HasSubstr(noKeyBeforeInfo));
}

TEST_F(ClassicComponentTest, ReadsSeeAnotherWritersChanges)
{
    open(yelk(), readKey);
    store().write(standardSlot, locks::Cell::Counter, std::int32_t{4242});
    store().write(standardSlot, locks::Cell::DataPartition, std::string("written elsewhere"));
    EXPECT_EQ(com::getProperty(yelk(), id::Counter), com::Variant(std::int32_t{4242}));
    EXPECT_EQ(com::getProperty(yelk(), id::DataPartition), com::Variant(u"written elsewhere"));
}

// Each property reads its own cell of the open lock, whose cells all differ here.
struct PropertyCase
{
    std::string name;
    com::DispatchId property;
    com::Variant expected;
};

class ClassicPropertyTest : public ClassicComponentTest, public testing::WithParamInterface<PropertyCase>
{
};

TEST_P(ClassicPropertyTest, ReadsItsOwnCell)
{
    store().updateLock(standardSlot, {.serialNumber = "YS-1X",
                                      .specialId = "SID-1X",
                                      .dataPartition = "Teilstück",
                                      .counter = -3,
                                      .timer = 77,
                                      .ntUser = 4,
                                      .ntUserMax = 9});
    open(yelk(), readKey);
    EXPECT_EQ(com::getProperty(yelk(), GetParam().property), GetParam().expected);
    EXPECT_EQ(status(), status::Success);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ClassicPropertyTest,
    testing::Values(PropertyCase{"SerialNumber", id::SerialNumber, com::Variant(u"YS-1X")},
                    PropertyCase{"SpecialID", id::SpecialID, com::Variant(u"SID-1X")},
                    PropertyCase{"DataPartition", id::DataPartition, com::Variant(u"Teilstück")},
                    PropertyCase{"Counter", id::Counter, com::Variant(std::int32_t{-3})},
                    PropertyCase{"Timer", id::Timer, com::Variant(std::int32_t{77})},
                    PropertyCase{"NTUser", id::NTUser, com::Variant(std::int32_t{4})},
                    PropertyCase{"NTUserMax", id::NTUserMax, com::Variant(std::int32_t{9})}),
    [](const auto& info) { return info.param.name; });

// A write as the console makes it, then a fresh instance with the read key reads the cell back.
struct WriteCase
{
    std::string name;
    com::DispatchId cell;
    std::function<com::Variant(std::int32_t ntUserMax)> value;
    std::int16_t expectedStatus; // Success: stored; InvalidData: refused, nothing changed
};

class ClassicWriteTest : public ClassicComponentTest, public testing::WithParamInterface<WriteCase>
{
};

TEST_P(ClassicWriteTest, StoresWholeOrNothing)
{
    const auto& c = GetParam();
    open(yelk(), readWriteKey);
    const auto before = com::getProperty(yelk(), c.cell);
    const auto value = c.value(com::getProperty(yelk(), id::NTUserMax).toInteger());

    const auto failure = failureOf([&] { com::putProperty(yelk(), c.cell, value); });
    EXPECT_EQ(failure.empty(), c.expectedStatus == status::Success) << failure;
    EXPECT_EQ(status(), c.expectedStatus);

    auto fresh = createYelk();
    open(*fresh.get(), readKey);
    EXPECT_EQ(com::getProperty(*fresh.get(), c.cell), c.expectedStatus == status::Success ? value : before);
}

com::Variant repeated(std::u16string_view piece, std::size_t times)
{
    std::u16string value;
    for (std::size_t i = 0; i < times; ++i)
        value += piece;
    return value;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ClassicWriteTest,
    testing::Values(WriteCase{"Counter", id::Counter, [](auto) { return com::Variant(std::int32_t{123456}); },
                              status::Success},
                    WriteCase{"TimerLowest", id::Timer,
                              [](auto) { return com::Variant(std::numeric_limits<std::int32_t>::min()); },
                              status::Success},
                    WriteCase{"DataEveryScript", id::DataPartition,
                              [](auto) { return com::Variant(u"Grüße, Καλημέρα, 日本語, \U0001F511 key"); },
                              status::Success},
                    WriteCase{"DataFullOfSurrogatePairs", id::DataPartition,
                              [](auto) { return repeated(u"\U0001F511", locks::dataPartitionCapacity); },
                              status::Success},
                    WriteCase{"DataOverCapacity", id::DataPartition,
                              [](auto) { return repeated(u"a", locks::dataPartitionCapacity + 1); },
                              status::InvalidData},
                    WriteCase{"NtUserAtMaximum", id::NTUser,
                              [](std::int32_t max) { return com::Variant(max); }, status::Success},
                    WriteCase{"NtUserAboveMaximum", id::NTUser,
                              [](std::int32_t max) { return com::Variant(max + 1); }, status::InvalidData},
                    WriteCase{"NtUserNegative", id::NTUser,
                              [](auto) { return com::Variant(std::int32_t{-1}); }, status::InvalidData}),
    [](const auto& info) { return info.param.name; });

// Action properties take a boolean or an integer; only a true value runs the action.
struct FlagCase
{
    std::string name;
    com::Variant value;
    std::int16_t expectedStatus;
};

class ClassicFlagTest : public ClassicComponentTest, public testing::WithParamInterface<FlagCase>
{
};

TEST_P(ClassicFlagTest, InitializeRunsOnlyWhenTrue)
{
    com::putProperty(yelk(), id::Initialize, GetParam().value);
    EXPECT_EQ(status(), GetParam().expectedStatus);
}

INSTANTIATE_TEST_SUITE_P(Values, ClassicFlagTest,
                         testing::Values(FlagCase{"BooleanTrue", true, status::Success},
                                         FlagCase{"IntegerOne", std::int32_t{1}, status::Success},
                                         FlagCase{"SmallIntMinusOne", std::int16_t{-1}, status::Success},
                                         FlagCase{"BooleanFalse", false, status::AbsenceLock},
                                         FlagCase{"IntegerZero", std::int32_t{0}, status::AbsenceLock}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

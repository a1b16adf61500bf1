// The classic component's HID methods: opening HID locks one after another with one key, and
// reading and writing the opened lock.
#include "ClassicComponentFixture.h"
#include "NamedCase.h"

#include "convert/WideText.h"

#include <gmock/gmock.h>

#include <functional>
#include <vector>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using testing::HasSubstr;
using testing::IsEmpty;

com::Variant call(com::IDispatchable& target, com::DispatchId method,
                  std::initializer_list<com::Variant> args = {})
{
    return com::callMethod(target, method, args);
}

std::u16string serialOf(store::LockStore& locks, std::int64_t slot)
{
    return convert::toUtf16(locks.lock(slot).value().serialNumber);
}

struct HidOpenCase
{
    std::string name;
    std::function<void(store::LockStore&)> stage;
    std::u16string key;
    std::int64_t firstSlot; // 0: FirstHID opens nothing and leaves firstStatus
    std::int16_t firstStatus;
    bool canWrite;
    std::int64_t nextSlot; // 0: NextHID opens nothing and leaves AbsenceLock
};

class ClassicHidOpenTest : public ClassicComponentTest, public testing::WithParamInterface<HidOpenCase>
{
protected:
    // Checks the status and, when a lock should be open, that it is that lock; with none open,
    // that the status is unopened.
    void expectOpen(std::int64_t slot, std::int16_t unopened = status::AbsenceLock)
    {
        if (slot == 0) {
            EXPECT_EQ(status(), unopened);
            EXPECT_THAT(failureOf([&] { call(yelk(), id::GetHIDSerialNumber); }),
                        HasSubstr("No lock is open"));
            return;
        }
        EXPECT_EQ(status(), status::Success);
        EXPECT_EQ(call(yelk(), id::GetHIDSerialNumber), com::Variant(serialOf(store(), slot)));
    }
};

TEST_P(ClassicHidOpenTest, FirstThenNext)
{
    const auto& c = GetParam();
    if (c.stage)
        c.stage(store());

    call(yelk(), id::FirstHID, {c.key});
    expectOpen(c.firstSlot, c.firstStatus);
    if (c.firstSlot != 0) {
        const auto failure = failureOf([&] { call(yelk(), id::SetHIDTimer, {std::int32_t{99}}); });
        if (c.canWrite)
            EXPECT_THAT(failure, IsEmpty());
        else
            EXPECT_THAT(failure, HasSubstr("The read key cannot write"));
    }

    call(yelk(), id::NextHID);
    expectOpen(c.nextSlot);
}

const auto refuseDefaultKeys = [](std::int64_t slot) {
    return [slot](store::LockStore& locks) {
        locks.setKey(slot, {locks::KeyRole::Read, "AAAA1111AAAA1111"});
        locks.setKey(slot, {locks::KeyRole::ReadWrite, "BBBB2222BBBB2222"});
    };
};

// Only the standard lock is left attached.
const auto noHidAttached = [](store::LockStore& locks) {
    locks.setAttached(firstHidSlot, false);
    locks.setAttached(secondHidSlot, false);
};

INSTANTIATE_TEST_SUITE_P(
    Keys, ClassicHidOpenTest,
    testing::Values(
        HidOpenCase{"ReadWriteKey", {}, readWriteKey, firstHidSlot, {}, true, secondHidSlot},
        HidOpenCase{"ReadKeyReadsOnly", {}, readKey, firstHidSlot, {}, false, secondHidSlot},
        // Locks are there, so the key is what is wrong.
        HidOpenCase{"WrongKey", {}, u"0123456789ABCDEF", 0, status::UserKeyError, false, 0},
        HidOpenCase{"KeyOpensOnlyADetachedLock",
                    [](store::LockStore& locks) {
                        locks.setAttached(firstHidSlot, false);
                        refuseDefaultKeys(secondHidSlot)(locks);
                    },
                    readWriteKey, 0, status::UserKeyError, false, 0},
        HidOpenCase{"FirstDetached",
                    [](store::LockStore& locks) { locks.setAttached(firstHidSlot, false); },
                    readWriteKey,
                    secondHidSlot,
                    {},
                    true,
                    0},
        HidOpenCase{
            "FirstRefusesTheKey", refuseDefaultKeys(firstHidSlot), readWriteKey, secondHidSlot, {}, true, 0},
        // NextHID: a further lock is there but refuses the key, which is still Absence Lock.
        HidOpenCase{
            "SecondRefusesTheKey", refuseDefaultKeys(secondHidSlot), readKey, firstHidSlot, {}, false, 0},
        // No HID lock is there, whatever the key: a lock is what is missing.
        HidOpenCase{"StandardLockIsNotHid", noHidAttached, readWriteKey, 0, status::AbsenceLock, false, 0},
        HidOpenCase{"NoHidLockAndAWrongKey", noHidAttached, u"0123456789ABCDEF", 0, status::AbsenceLock,
                    false, 0}),
    [](const auto& info) { return info.param.name; });

// The HID page's walk over the two default HID locks.
TEST_F(ClassicComponentTest, HidWalkWritesTheOpenedLockOnly)
{
    const std::int32_t secondCounter = store().lock(secondHidSlot).value().counter;

    call(yelk(), id::FirstHID, {readWriteKey});
    ASSERT_EQ(status(), status::Success);
    const auto firstSerial = call(yelk(), id::GetHIDSerialNumber);
    call(yelk(), id::SetHIDCounter, {std::int32_t{secondCounter + 1}});
    EXPECT_EQ(call(yelk(), id::GetHIDCounter), com::Variant(std::int32_t{secondCounter + 1}));
    const auto maxUsers = call(yelk(), id::GetHIDNTUserMax).toInteger();
    com::putProperty(yelk(), id::NTUser,
                     maxUsers); // the HID page writes the network user through the property
    EXPECT_EQ(call(yelk(), id::GetHIDNTUser), com::Variant(maxUsers));
    EXPECT_EQ(store().lock(firstHidSlot).value().counter, secondCounter + 1);
    EXPECT_EQ(store().lock(firstHidSlot).value().ntUser, maxUsers);

    call(yelk(), id::NextHID);
    ASSERT_EQ(status(), status::Success);
    EXPECT_NE(call(yelk(), id::GetHIDSerialNumber), firstSerial);
    EXPECT_EQ(call(yelk(), id::GetHIDCounter), com::Variant(secondCounter));

    call(yelk(), id::NextHID);
    EXPECT_EQ(status(), status::AbsenceLock);
    for (const auto method : {id::GetHIDCounter, id::GetHIDSerialNumber, id::GetHIDTimer})
        EXPECT_THAT(failureOf([&] { call(yelk(), method); }), HasSubstr("No lock is open"));
    EXPECT_THAT(failureOf([&] { com::putProperty(yelk(), id::NTUser, std::int32_t{0}); }),
                HasSubstr("No lock is open"));
}

// GetHIDData(partition, format): the console passes 0 (the data partition) and 3 (all of it as text).
struct HidDataCase
{
    std::string name;
    std::vector<com::Variant> args;
    std::string failure; // empty: answers the data partition
};

class ClassicHidDataTest : public ClassicComponentTest, public testing::WithParamInterface<HidDataCase>
{
};

TEST_P(ClassicHidDataTest, Arguments)
{
    const std::u16string data = u"partition text \u2713";
    call(yelk(), id::FirstHID, {readWriteKey});
    call(yelk(), id::SetHIDData, {data});

    com::Variant result;
    const auto failure = failureOf([&] {
        const auto& args = GetParam().args;
        com::FailureInfo info;
        const auto code =
            yelk().invoke(id::GetHIDData, com::InvokeKind::Method, args.data(), args.size(), &result, &info);
        if (com::failed(code))
            throw com::ComponentCallFailure(code, info.description);
    });
    if (GetParam().failure.empty()) {
        EXPECT_THAT(failure, IsEmpty());
        EXPECT_EQ(result, com::Variant(data));
    } else {
        EXPECT_THAT(failure, HasSubstr(GetParam().failure));
    }
}

using Small = std::int16_t;

INSTANTIATE_TEST_SUITE_P(
    Partition, ClassicHidDataTest,
    testing::Values(HidDataCase{"ConsoleArguments", {Small{0}, Small{3}}, ""},
                    HidDataCase{"IntegerArguments", {std::int32_t{0}, std::int32_t{3}}, ""},
                    HidDataCase{"NoSuchPartition", {Small{1}, Small{3}}, "partition 1 does not exist"},
                    HidDataCase{"NegativePartition", {Small{-1}, Small{3}}, "partition -1 does not exist"},
                    HidDataCase{"FormatZero", {Small{0}, Small{0}}, "read format 0 is not supported"},
                    HidDataCase{"FormatTwo", {Small{0}, Small{2}}, "read format 2 is not supported"},
                    HidDataCase{"PartitionOutOfRange", {std::int32_t{70000}, Small{3}}, "out of range"},
                    HidDataCase{
                        "TextArgument", {u"0", Small{3}}, "must be a signed 16-bit integer, not a text"},
                    HidDataCase{"OneArgument", {Small{0}}, "GetHIDData takes 2 arguments, not 1"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

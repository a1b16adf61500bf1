// Walking the attached second-model locks with FindFirst and FindNext, as page 4 does.
#include "OmbrixComponentFixture.h"

#include <gmock/gmock.h>

namespace yelk::test {
namespace {

using com::Variant;
using testing::HasSubstr;
using testing::IsEmpty;

TEST_F(OmbrixComponentTest, WalksBothDefaultLocks)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    EXPECT_EQ(status(), status::Success);
    EXPECT_EQ(openSerial(), u"OM-300001");
    ASSERT_THAT(setData(lockcomp::OmbrixCounter, std::int32_t{1234}), IsEmpty());
    EXPECT_EQ(status(), status::Success);

    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::Success);
    EXPECT_EQ(openSerial(), u"OM-300002");
    EXPECT_EQ(data(lockcomp::OmbrixCounter), Variant(std::int32_t{0}));

    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::NoLock);
    EXPECT_THAT(dataFailure(lockcomp::OmbrixCounter), HasSubstr("No lock is open"));

    // The walk is over: nothing is open to go on from.
    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::NoLockOpen);

    EXPECT_EQ(store().lock(firstOmbrixSlot)->counter, 1234);
    EXPECT_EQ(store().lock(secondOmbrixSlot)->counter, 0);
}

TEST_F(OmbrixComponentTest, FindNextSkipsLocksTheKeysDoNotOpenAndDetachedLocks)
{
    addOmbrix(store(), "OM-OTHER-KEYS", "ABCDEFABCDEFABCD");
    const auto detached = addOmbrix(store(), "OM-DETACHED");
    store().setAttached(detached, false);
    addOmbrix(store(), "OM-LAST");

    ASSERT_THAT(findFirst(), IsEmpty());
    std::vector<std::u16string> walked{openSerial()};
    while (findNext().empty() && status() == status::Success)
        walked.push_back(openSerial());
    EXPECT_EQ(walked, (std::vector<std::u16string>{u"OM-300001", u"OM-300002", u"OM-LAST"}));
    EXPECT_EQ(status(), status::NoLock);
}

TEST_F(OmbrixComponentTest, FindNextGoesOnAfterTheOpenLockWasDetached)
{
    ASSERT_THAT(findFirst(), IsEmpty());
    store().setAttached(firstOmbrixSlot, false);
    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::Success);
    EXPECT_EQ(openSerial(), u"OM-300002");
}

TEST_F(OmbrixComponentTest, FindNextWithoutAFindOpensNothing)
{
    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::NoLockOpen);
    EXPECT_EQ(openSerial(), u"");
}

} // namespace
} // namespace yelk::test

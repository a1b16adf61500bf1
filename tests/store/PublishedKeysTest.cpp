/*
 * Checks that PublishedKeyCheck can tell, from a store's verifiers, which roles of a lock still
 * open with one of the default keys. The parameterised suite sets keys on slot 1 of a new store
 * and compares the roles that rolesOf reports; the plain test runs locksOf over the default locks
 * and over an empty store. A role is reported for the key it holds, even if that key is the
 * default of another role or model.
 */
#include "store/PublishedKeys.h"

#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>

namespace yelk::store {
namespace {

using yelk::test::PrintTo;

// Neither of these two is a default key, and their 20 digits lie within the length the store
// accepts.
const std::string ownRead = "00112233445566778899";
const std::string ownReadWrite = "A0B1C2D3E4F5A6B7C8D9";

struct KeyCase
{
    std::string name;
    std::vector<NewKey> keys; // set on the classic lock of slot 1
    std::vector<KeyRole> published;
};

class PublishedKeysOfALock : public testing::TestWithParam<KeyCase>
{
protected:
    test::TempStore temp;
};

TEST_P(PublishedKeysOfALock, AreFoundThroughTheVerifiers)
{
    LockStore store(temp.path());
    // The empty update leaves the cells alone and only the listed roles get new keys. With an
    // empty list both defaults remain, and OwnReadKeyOnly keeps the default read-write key.
    store.updateLock(1, {}, GetParam().keys);
    PublishedKeyCheck check;
    EXPECT_EQ(check.rolesOf(store, *store.lock(1)), GetParam().published);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PublishedKeysOfALock,
    testing::Values(
        KeyCase{"DefaultKeys", {}, {KeyRole::Read, KeyRole::ReadWrite}},
        KeyCase{"OwnKeys", {{KeyRole::Read, ownRead}, {KeyRole::ReadWrite, ownReadWrite}}, {}},
        KeyCase{"OwnReadKeyOnly", {{KeyRole::Read, ownRead}}, {KeyRole::ReadWrite}},
        KeyCase{"PublishedKeyOfTheOtherRole",
                {{KeyRole::Read, ownRead}, {KeyRole::ReadWrite, std::string(defaults::classicReadKey)}},
                {KeyRole::ReadWrite}},
        KeyCase{"PublishedKeyOfTheOtherModel",
                {{KeyRole::Read, std::string(defaults::ombrixSafeKey2)}, {KeyRole::ReadWrite, ownReadWrite}},
                {KeyRole::Read}},
        // Keys compare as exact text: the same digits in lower case are another key.
        KeyCase{"PublishedKeyInLowerCase",
                {{KeyRole::Read, "0f1e2d3c4b5a6978"}, {KeyRole::ReadWrite, ownReadWrite}},
                {}}),
    [](const auto& info) { return info.param.name; });

TEST(PublishedKeys, OpenEveryDefaultLockAndNoLockOfAnEmptyStore)
{
    test::TempStore temp;
    {
        const LockStore store(temp.path());
        const auto found = PublishedKeyCheck().locksOf(store);
        ASSERT_EQ(found.size(), 5u);
        // Index 3 is slot 4, an Ombrix lock, so all three of its roles must be reported.
        EXPECT_EQ(found[3].lock.slot, 4);
        EXPECT_EQ(found[3].roles, (std::vector<KeyRole>{KeyRole::User, KeyRole::Safe1, KeyRole::Safe2}));
    }
    const auto empty = temp.folder() / "served" / "locks.db";
    const LockStore store(empty, LockStore::Open::CreateEmptyIfMissing);
    EXPECT_TRUE(store.locks().empty());
    EXPECT_TRUE(PublishedKeyCheck().locksOf(store).empty());
    // An existing store is opened as it is.
    EXPECT_EQ(LockStore(temp.path(), LockStore::Open::CreateEmptyIfMissing).locks().size(), 5u);
}

} // namespace
} // namespace yelk::store

#include "store/Database.h"
#include "store/LockStore.h"

#include "EarlierStores.h"
#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>

namespace yelk::store {
namespace {

using yelk::test::PrintTo;

void newStore(const std::filesystem::path& path)
{
    LockStore store(path);
}

void emptyStore(const std::filesystem::path& path)
{
    LockStore store(path, LockStore::Open::CreateEmptyIfMissing);
}

void storeUpgradedFromFormat1(const std::filesystem::path& path)
{
    newStore(path);
    test::makeFormat1(path);
    LockStore upgraded(path, LockStore::Open::MustExist);
}

// A store as a connection may find it when it opens.
struct StoreCase
{
    const char* name;
    void (*make)(const std::filesystem::path& path);
};

class EveryStatement : public testing::TestWithParam<StoreCase>
{
};

// Statements are prepared on first use, so one whose SQL no longer fits the tables (a column renamed,
// a typing slip in a statement only a rare path runs) would fail only on that path: each is prepared
// here against the tables as they are.
TEST_P(EveryStatement, PreparesAgainstTheStoresTables)
{
    const test::TempStore folder;
    GetParam().make(folder.path());
    Database db(folder.path(), false);
    for (std::size_t i = 0; i < statementCount; ++i) {
        const auto statement = static_cast<Statement>(i);
        EXPECT_NO_THROW(db.query(statement)) << sqlOf(statement);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryStatement,
                         testing::Values(StoreCase{"WithDefaultLocks", newStore},
                                         StoreCase{"Empty", emptyStore},
                                         StoreCase{"UpgradedFromFormat1", storeUpgradedFromFormat1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yelk::store

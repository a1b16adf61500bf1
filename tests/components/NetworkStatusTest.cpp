/*
 * Puts one client failure through both classicStatusOf and ombrixStatusOf and compares each result
 * with its own column of the table. The two mappings are checked side by side because they agree
 * on some failures and part on others.
 */
#include "classic/ClassicStatus.h"
#include "ombrix/OmbrixStatus.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <string>

namespace yelk::lockcomp {
namespace {

using netclient::Failure;
using yelk::test::PrintTo;

// Each component's status for a failure of the lock-server client, as its host reads it.
struct Case
{
    std::string name;
    Failure failure;
    std::int16_t classic; // YelkErrCode
    std::int16_t ombrix;  // GetErrorCode
};

class NetworkStatusTest : public testing::TestWithParam<Case>
{
};

TEST_P(NetworkStatusTest, EachComponentGivesItsOwnStatus)
{
    const Case& c = GetParam();
    EXPECT_EQ(classicStatusOf(c.failure), c.classic);
    EXPECT_EQ(ombrixStatusOf(c.failure), c.ombrix);
}

// ReadOnly shows the split: 2 for the classic component, 8 for Ombrix. The classic side folds
// NoSeat, NotPermitted and TryLater into 7, where Ombrix gives 7, 8 and 10. Ombrix in turn folds
// WrongKey and NoLock into 1.
INSTANTIATE_TEST_SUITE_P(
    Failures, NetworkStatusTest,
    testing::Values(Case{"Unreachable", Failure::Unreachable, 5, 5},
                    Case{"Exchange", Failure::Exchange, 6, 6}, Case{"NoSeat", Failure::NoSeat, 7, 7},
                    Case{"WrongKey", Failure::WrongKey, 2, 1}, Case{"NoLock", Failure::NoLock, 1, 1},
                    Case{"LockGone", Failure::LockGone, 3, 3}, Case{"ReadOnly", Failure::ReadOnly, 2, 8},
                    Case{"NotPermitted", Failure::NotPermitted, 7, 8},
                    Case{"InvalidData", Failure::InvalidData, 9, 9},
                    Case{"WriteFailed", Failure::WriteFailed, 4, 4},
                    Case{"TryLater", Failure::TryLater, 7, 10}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::lockcomp

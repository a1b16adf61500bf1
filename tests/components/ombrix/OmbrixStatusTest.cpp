#include "ombrix/OmbrixStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace yelk::lockcomp {
namespace {

using netclient::Failure;

struct Case
{
    std::string name;
    Failure failure;
    std::int16_t status; // as GetErrorCode answers it
};

class OmbrixStatusTest : public testing::TestWithParam<Case>
{
};

TEST_P(OmbrixStatusTest, NetworkFailureGivesTheComponentsStatus)
{
    EXPECT_EQ(ombrixStatusOf(GetParam().failure), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OmbrixStatusTest,
    testing::Values(Case{"NoLockIsNoLock", Failure::NoLock, 1},
                    Case{"WrongKeyIsNoLock", Failure::WrongKey, 1},
                    Case{"UnreachableIsServerUnreachable", Failure::Unreachable, 5},
                    Case{"ExchangeIsExchangeBroken", Failure::Exchange, 6},
                    Case{"NoSeatIsNoFreeSeat", Failure::NoSeat, 7},
                    Case{"LockGoneIsLockGone", Failure::LockGone, 3},
                    Case{"ReadOnlyIsNotPermitted", Failure::ReadOnly, 8},
                    Case{"InvalidDataIsInvalidData", Failure::InvalidData, 9},
                    Case{"WriteFailedIsWriteFailed", Failure::WriteFailed, 4}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::lockcomp

/*
 * Checks classicStatusOf against a table: each row names a failure of the lock-server client and
 * the number the classic component must report for it, and the one test body runs once per row.
 */
#include "classic/ClassicStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace yelk::lockcomp {
namespace {

using netclient::Failure;

struct Case
{
    std::string name;
    Failure failure;
    std::int16_t status; // as the console shows it
};

class ClassicStatusTest : public testing::TestWithParam<Case>
{
};

TEST_P(ClassicStatusTest, NetworkFailureGivesTheConsolesStatus)
{
    EXPECT_EQ(classicStatusOf(GetParam().failure), GetParam().status);
}

// Two failures may share a number: WrongKey and ReadOnly both give 2, so the status alone does not
// tell them apart. The name of a row becomes part of the test's name, so it must be unique here
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClassicStatusTest,
    testing::Values(Case{"UnreachableIsNetworkInitError", Failure::Unreachable, 5},
                    Case{"ExchangeIsSendReceiveError", Failure::Exchange, 6},
                    Case{"NoSeatIsLoginPermissionError", Failure::NoSeat, 7},
                    Case{"WrongKeyIsUserKeyError", Failure::WrongKey, 2},
                    Case{"NoLockIsAbsenceLock", Failure::NoLock, 1},
                    Case{"LockGoneIsLockChange", Failure::LockGone, 3},
                    Case{"ReadOnlyIsUserKeyError", Failure::ReadOnly, 2},
                    Case{"InvalidDataIsInvalidData", Failure::InvalidData, 9},
                    Case{"WriteFailedIsWritingError", Failure::WriteFailed, 4}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::lockcomp

#include "locks/Lock.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace yelk::locks {
namespace {

using yelk::test::PrintTo;

// The keys a holder presented, where from, and the cells they may write on a lock of the model.
struct WriteCase
{
    std::string name;
    Model model;
    std::vector<KeyRole> granted;
    Reach reach;
    std::vector<Cell> writable;
};

class WriteRuleTest : public testing::TestWithParam<WriteCase>
{
};

constexpr std::array allCells{Cell::DataPartition, Cell::Counter, Cell::Timer, Cell::NtUser};
const std::vector<Cell> cellsButSeats{Cell::DataPartition, Cell::Counter, Cell::Timer};
const std::vector<Cell> everyCell(allCells.begin(), allCells.end());

TEST_P(WriteRuleTest, GrantsExactlyTheCellsTheKeysWriteFromThere)
{
    const WriteCase& c = GetParam();
    for (Cell cell : allCells) {
        const bool expected = std::ranges::find(c.writable, cell) != c.writable.end();
        EXPECT_EQ(mayWrite(c.model, cell, c.granted, c.reach), expected) << "cell " << static_cast<int>(cell);
    }
}

using enum KeyRole;
INSTANTIATE_TEST_SUITE_P(
    Holders, WriteRuleTest,
    testing::Values(
        // Locally the classic read/write key writes every cell, the network seats too (the HID page).
        WriteCase{"ClassicReadWriteKeyLocally", Model::Classic, {ReadWrite}, Reach::Local, everyCell},
        WriteCase{
            "ClassicReadWriteKeyOverTheNetwork", Model::Classic, {ReadWrite}, Reach::Network, cellsButSeats},
        WriteCase{"ClassicReadKeyLocally", Model::Classic, {Read}, Reach::Local, {}},
        WriteCase{"ClassicReadKeyOverTheNetwork", Model::Classic, {Read}, Reach::Network, {}},
        WriteCase{"ClassicBothKeysOverTheNetwork",
                  Model::Classic,
                  {Read, ReadWrite},
                  Reach::Network,
                  cellsButSeats},
        WriteCase{"ClassicNoKey", Model::Classic, {}, Reach::Local, {}},
        WriteCase{"ClassicLockWithSecondModelKeys", Model::Classic, {User, Safe1, Safe2}, Reach::Local, {}},
        WriteCase{"OmbrixUserKeyLocally", Model::Ombrix, {User}, Reach::Local, cellsButSeats},
        WriteCase{
            "OmbrixUserAndSafeKeysLocally", Model::Ombrix, {User, Safe1, Safe2}, Reach::Local, everyCell},
        WriteCase{
            "OmbrixUserAndOneSafeKeyLocally", Model::Ombrix, {User, Safe2}, Reach::Local, cellsButSeats},
        WriteCase{"OmbrixSafeKeysWithoutUserKeyLocally", Model::Ombrix, {Safe1, Safe2}, Reach::Local, {}},
        WriteCase{"OmbrixUserKeyOverTheNetwork", Model::Ombrix, {User}, Reach::Network, cellsButSeats},
        WriteCase{"OmbrixAllKeysOverTheNetwork",
                  Model::Ombrix,
                  {User, Safe1, Safe2},
                  Reach::Network,
                  cellsButSeats},
        WriteCase{"OmbrixLockWithClassicKey", Model::Ombrix, {ReadWrite}, Reach::Local, {}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::locks

/*
 * Checks how rows of the lock store's two tables are turned into locks and keys, and that a bad
 * value is refused with an error naming its column. Each case starts from a row that is accepted,
 * replaces one field and passes the row to lockFromRow or keyFromRow. The remaining tests take the
 * good rows as they are, shorten them to the older formats, and check how a value is shown in a
 * message.
 */
#include "store/LockRules.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace yelk::store {
namespace {

using yelk::test::PrintTo;

// Chooses three things that belong together: the good row, the list of column names and the
// function that reads the row.
enum class Table
{
    Locks,
    LockKeys
};

// A row as add writes it, for each table.
std::vector<SqlValue> goodLockRow()
{
    // The values stand in the order of lockColumns, since a case replaces a field by its column's
    // index. The current user count 5 stays below the maximum 10, a rule that spans two fields.
    return {std::int64_t(3),     std::string("classic"), std::string("hid"),   std::int64_t(1),
            std::string("YS-3"), std::string("SID-3"),   std::string("Grüße"), std::int64_t(-7),
            std::int64_t(0),     std::int64_t(5),        std::int64_t(10)};
}

std::vector<SqlValue> goodKeyRow()
{
    // Salt, iterations and key digits sit at the lowest values allowed: 16 bytes, 4096 and 16. The
    // row thus also shows that the lower bounds are inclusive. The key digits come last, so
    // dropping the last value gives a row of format 1.
    return {std::int64_t(3),
            std::string("readwrite"),
            Blob{std::vector<std::uint8_t>(16, 0xA5)},
            std::int64_t(4096),
            Blob{std::vector<std::uint8_t>(32, 1)},
            Blob{std::vector<std::uint8_t>(32, 2)},
            std::int64_t(16)};
}

std::size_t columnOf(Table table, std::string_view name)
{
    // The spans give both lists one type, which the conditional needs even if the arrays differ in
    // length.
    const auto& columns = table == Table::Locks ? std::span<const char* const>(lockColumns)
                                                : std::span<const char* const>(keyColumns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == name)
            return i;
    }
    // A misspelt column in a case ends in this exception, which is thrown outside the test's try
    // block, and so cannot pass for a refusal.
    throw std::logic_error("no column " + std::string(name));
}

struct Case
{
    std::string name;
    Table table;
    std::string column; // the field given the bad value, and the one the refusal names
    SqlValue value;
    std::string message; // part of the refusal
};

class LockRules : public testing::TestWithParam<Case>
{
};

TEST_P(LockRules, RefuseTheFieldNamingIt)
{
    const Case& c = GetParam();
    auto row = c.table == Table::Locks ? goodLockRow() : goodKeyRow();
    // The only change to a row that is otherwise accepted, so the refusal can have no other cause.
    row[columnOf(c.table, c.column)] = c.value;
    try {
        if (c.table == Table::Locks)
            lockFromRow(row);
        else
            keyFromRow(row);
        // Reached only when no exception was thrown. An exception of another type is not caught
        // below and fails the test as well.
        FAIL() << "the row was taken";
    } catch (const FieldError& error) {
        EXPECT_EQ(error.column(), c.column);
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

Blob bytes(std::size_t size)
{
    return Blob{std::vector<std::uint8_t>(size, 0x5A)};
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// Shared by the fields held in 32 bits, which must all state the same range.
const std::string int32Range = "a whole number from -2147483648 to 2147483647";

// The values are chosen to catch a check made too late. 4294967301 is 2^32 + 5: cut to 32 bits it
// would become 5, a value both the counter and nt_user accept, so the range must be checked before
// narrowing. 2147483648 and -2147483649 lie one beyond either end. NtUserAboveMaximum is measured
// against the row's own nt_user_max of 10.
INSTANTIATE_TEST_SUITE_P(
    Locks, LockRules,
    testing::Values(
        Case{"SlotNegative", Table::Locks, "slot", std::int64_t(-3), "holds -3, where a whole number from 1"},
        Case{"SlotZero", Table::Locks, "slot", std::int64_t(0), "from 1 to 2147483647"},
        Case{"SlotLeavingNoneForAdd", Table::Locks, "slot", int64Max, "from 1 to 2147483647"},
        Case{"SlotAsText", Table::Locks, "slot", std::string("3"), "holds text \"3\""},
        Case{"ModelUnknown", Table::Locks, "model", std::string("diamond"), "classic or ombrix"},
        Case{"ModelAsBlob", Table::Locks, "model", bytes(7), "holds a blob of 7 bytes, where text belongs"},
        Case{"InterfaceUnknown", Table::Locks, "interface", std::string("usb"), "standard or hid"},
        Case{"AttachedTwo", Table::Locks, "attached", std::int64_t(2), "from 0 to 1"},
        Case{"AttachedAsText", Table::Locks, "attached", std::string("yes"), "from 0 to 1"},
        Case{"SerialNumberTenMegabytes", Table::Locks, "serial_number", std::string(10'000'000, 'x'),
             "The serial number holds at most 64 characters; it has 10000000"},
        Case{"SerialNumberAsBlob", Table::Locks, "serial_number", bytes(4), "where text belongs"},
        Case{"SerialNumberAsNumber", Table::Locks, "serial_number", std::int64_t(7),
             "holds 7, where text belongs"},
        Case{"SerialNumberNull", Table::Locks, "serial_number", std::monostate{}, "holds NULL"},
        Case{"SerialNumberNotUtf8", Table::Locks, "serial_number", std::string("YS-\xFF"), "not valid UTF-8"},
        Case{"SpecialIdTooLong", Table::Locks, "special_id", std::string(65, 'I'), "at most 64 characters"},
        Case{"DataPartitionOverCapacity", Table::Locks, "data_partition", std::string(257, 'd'),
             "at most 256 characters; the text has 257"},
        Case{"DataPartitionAsReal", Table::Locks, "data_partition", 2.5, "the real number 2.5"},
        Case{"CounterBeyond32Bits", Table::Locks, "counter", std::int64_t(4'294'967'301), int32Range},
        Case{"CounterBelow32Bits", Table::Locks, "counter", std::int64_t(-2'147'483'649), int32Range},
        Case{"CounterAsText", Table::Locks, "counter", std::string("12"), "holds text \"12\""},
        Case{"CounterAsBlob", Table::Locks, "counter", bytes(8), "holds a blob of 8 bytes"},
        Case{"CounterAsReal", Table::Locks, "counter", 1.5, "the real number 1.5"},
        Case{"CounterNull", Table::Locks, "counter", std::monostate{}, "holds NULL"},
        Case{"TimerBeyond32Bits", Table::Locks, "timer", std::int64_t(2'147'483'648), int32Range},
        Case{"NtUserBeyond32Bits", Table::Locks, "nt_user", std::int64_t(4'294'967'301), int32Range},
        Case{"NtUserAboveMaximum", Table::Locks, "nt_user", std::int64_t(11), "maximum, 10; it was 11"},
        Case{"NtUserNegative", Table::Locks, "nt_user", std::int64_t(-1), "it was -1"},
        Case{"NtUserMaxBeyond32Bits", Table::Locks, "nt_user_max", std::int64_t(1) << 40, int32Range},
        Case{"NtUserMaxAsText", Table::Locks, "nt_user_max", std::string("ten"), "where a whole number"}),
    [](const auto& info) { return info.param.name; });

// The type counts even where the value would fit: 3.0 is refused as a slot though it is whole, and
// a text of 32 characters as a stored key though its length is right. Lengths of 15 and 33 bytes
// miss their limits by one.
INSTANTIATE_TEST_SUITE_P(
    Keys, LockRules,
    testing::Values(
        Case{"SlotNegative", Table::LockKeys, "slot", std::int64_t(-3), "from 1 to 2147483647"},
        Case{"SlotAsReal", Table::LockKeys, "slot", 3.0, "the real number 3"},
        Case{"RoleUnknown", Table::LockKeys, "role", std::string("admin"), "read, readwrite, user"},
        Case{"SaltOneMegabyte", Table::LockKeys, "salt", bytes(1 << 20), "16 to 64 bytes; it was 1048576"},
        Case{"SaltShort", Table::LockKeys, "salt", bytes(15), "16 to 64 bytes; it was 15"},
        Case{"SaltAsText", Table::LockKeys, "salt", std::string(16, 's'), "where a blob belongs"},
        Case{"IterationsTwoToThe62", Table::LockKeys, "iterations", std::int64_t(1) << 62,
             "from 4096 to 100000"},
        Case{"IterationsBelowTheStoresOwn", Table::LockKeys, "iterations", std::int64_t(1), "from 4096"},
        Case{"IterationsAsText", Table::LockKeys, "iterations", std::string("4096"), "holds text"},
        Case{"StoredKeyThreeBytes", Table::LockKeys, "stored_key", bytes(3), "a blob of 32 bytes"},
        Case{"StoredKeyAsText", Table::LockKeys, "stored_key", std::string(32, 'k'), "where a blob belongs"},
        Case{"ServerKeyLong", Table::LockKeys, "server_key", bytes(33), "a blob of 32 bytes"},
        Case{"ServerKeyNull", Table::LockKeys, "server_key", std::monostate{}, "holds NULL"},
        Case{"KeyDigitsShort", Table::LockKeys, "key_digits", std::int64_t(4), "from 16 to 64"},
        Case{"KeyDigitsAsText", Table::LockKeys, "key_digits", std::string("16"), "holds text"}),
    [](const auto& info) { return info.param.name; });

TEST(LockRulesRows, GoodRowsAreTakenWithEveryValue)
{
    const Lock lock = lockFromRow(goodLockRow());
    EXPECT_EQ(lock.slot, 3);
    EXPECT_EQ(lock.interface, Interface::Hid);
    EXPECT_EQ(lock.dataPartition, "Grüße");
    EXPECT_EQ(lock.counter, -7);
    EXPECT_EQ(lock.ntUserMax, 10);

    const StoredKey key = keyFromRow(goodKeyRow());
    EXPECT_EQ(key.role, KeyRole::ReadWrite);
    EXPECT_EQ(key.verifier.iterations, 4096u);
    EXPECT_EQ(key.digits, 16);

    // Keys set before the store kept lengths: NULL in format 2, no column in format 1.
    auto unknownLength = goodKeyRow();
    // A missing length must leave digits empty, not zero, and must not make the key unreadable.
    unknownLength.back() = std::monostate{};
    EXPECT_FALSE(keyFromRow(unknownLength).digits);
    auto format1 = goodKeyRow();
    // One value fewer than the current columns: the reader has to accept the shorter row.
    format1.pop_back();
    EXPECT_FALSE(keyFromRow(format1).digits);
}

TEST(LockRulesRows, ValuesInMessagesShowNoDisplayControls)
{
    // A right-to-left override, an escape sequence that clears a terminal, and a line break:
    // printed raw, they could disguise or wipe the message. The count is of characters, not bytes:
    // the override takes three bytes in UTF-8 but counts once, which makes 9.
    const std::string shown = describe(std::string("YS-\u202E\x1B[2J\n"));
    EXPECT_EQ(shown, "text \"YS-\\u202e\\u001b[2J\\u000a\" (9 characters)");
}

} // namespace
} // namespace yelk::store

#include "store/LockStore.h"

#include "EarlierStores.h"
#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <latch>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace yelk::store {
namespace {

using yelk::test::PrintTo;

namespace fs = std::filesystem;

// matchKey tries the roles in the order it is given and returns the first one the key opens, so
// the order inside these arrays is part of what a test asks.
constexpr KeyRole classicRoles[] = {KeyRole::Read, KeyRole::ReadWrite};
constexpr KeyRole ombrixRoles[] = {KeyRole::User, KeyRole::Safe1, KeyRole::Safe2};

// Builds text by character count where a character may take several bytes: repeat("é", 256) is 256
// characters but 512 bytes. The string constructor that takes a count can't do this, as it repeats
// a single byte.
std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Keeps the order in which the store returned the locks, so one comparison with a literal list
// catches a wrong order, a missing slot and a doubled one.
std::vector<std::int64_t> slotsOf(const std::vector<Lock>& locks)
{
    std::vector<std::int64_t> slots;
    for (const Lock& lock : locks)
        slots.push_back(lock.slot);
    return slots;
}

std::string fileBytes(const fs::path& path)
{
    // A file that cannot be opened yields an empty string rather than a failure, so a caller that
    // searches the bytes must first check that it got some.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Masks the mode down to the nine permission bits, dropping the file type, so that a regular file
// of mode 0100600 compares equal to 0600.
unsigned modeOf(const fs::path& path)
{
    // The empty braces zero the struct. When stat fails, EXPECT_EQ records it and carries on, and
    // the function then returns 0 instead of uninitialised bits.
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// googletest builds a new fixture for each test, temp included, and the tests count on finding no
// store at temp.path() when they begin. A store opened in a test body is a local, so it closes
// before temp is destroyed.
class LockStoreTest : public testing::Test
{
protected:
    test::TempStore temp;
};

TEST_F(LockStoreTest, NewStoreHoldsTheDefaultLocksAndTheirKeys)
{
    LockStore store(temp.path());
    struct Expected
    {
        Model model;
        Interface interface;
        std::string serial;
        std::string specialId;
    };
    const std::vector<Expected> expected = {
        {Model::Classic, Interface::Standard, "YS-100001", "SID-1001"},
        {Model::Classic, Interface::Hid, "YS-200001", "SID-2001"},
        {Model::Classic, Interface::Hid, "YS-200002", "SID-2002"},
        {Model::Ombrix, Interface::Standard, "OM-300001", "OSID-3001"},
        {Model::Ombrix, Interface::Standard, "OM-300002", "OSID-3002"},
    };
    const auto locks = store.locks();
    // Has to stop the test on a mismatch, because the loop below uses the position in locks as an
    // index into expected.
    ASSERT_EQ(locks.size(), expected.size());
    for (std::size_t i = 0; i < locks.size(); ++i) {
        SCOPED_TRACE(locks[i].serialNumber);
        // Slots are handed out from 1 in the order of the table: row 0 is slot 1 and row 4 is slot
        // 5.
        EXPECT_EQ(locks[i].slot, std::int64_t(i + 1));
        EXPECT_EQ(locks[i].model, expected[i].model);
        EXPECT_EQ(locks[i].interface, expected[i].interface);
        EXPECT_EQ(locks[i].serialNumber, expected[i].serial);
        EXPECT_EQ(locks[i].specialId, expected[i].specialId);
        EXPECT_TRUE(locks[i].attached);
        // Other tests build on these two numbers: writing 10 network users is accepted and 11
        // refused, and a maximum of 4 is refused because 5 users are already set.
        EXPECT_EQ(locks[i].ntUser, 5);
        EXPECT_EQ(locks[i].ntUserMax, 10);
        EXPECT_EQ(locks[i].counter, 0);
    }
    EXPECT_EQ(locks[0].dataPartition, "Hello from Yelk");
    // The store keeps verifiers instead of key text, so the defaults are checked by matching the
    // known keys, not by reading them back.
    EXPECT_EQ(store.matchKey(1, defaults::classicReadKey, classicRoles), KeyRole::Read);
    EXPECT_EQ(store.matchKey(3, defaults::classicReadWriteKey, classicRoles), KeyRole::ReadWrite);
    EXPECT_EQ(store.matchKey(4, defaults::ombrixUserKey, ombrixRoles), KeyRole::User);
    EXPECT_EQ(store.matchKey(5, defaults::ombrixSafeKey1, ombrixRoles), KeyRole::Safe1);
}

// Six threads open the same missing store. Each opening has to succeed, and together they must
// leave one set of defaults; a second set would show up as extra slots in the final comparison.
TEST_F(LockStoreTest, ThreadsCreatingTheStoreAtOnceMakeTheDefaultsOnce)
{
    constexpr int racers = 6;
    // Holds each thread until all six have arrived, so that the openings overlap instead of
    // following one another as the threads are started.
    std::latch start(racers);
    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector never reallocates under them. That, with the joins before the strings are read, is
    // why no mutex is needed.
    std::vector<std::string> failures(racers);
    std::vector<std::thread> threads;
    for (int i = 0; i < racers; ++i) {
        // The index is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // An exception that leaves a thread's function ends the whole process through
            // std::terminate, so it is kept as text and reported after the joins.
            try {
                LockStore store(temp.path());
            } catch (const std::exception& error) {
                failures[i] = error.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(slotsOf(LockStore(temp.path()).locks()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// The same race between processes, where a mutex held in memory by one of them cannot help: the
// creation has to be serialised through something the processes share, such as locks on the file.
TEST_F(LockStoreTest, ProcessesCreatingTheStoreAtOnceMakeTheDefaultsOnce)
{
    constexpr int racers = 6;
    // Serves as a starting gate. No byte is ever written; the children block in read until the
    // last write end is closed, and then they all see end of file at once.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < racers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child inherits both ends and must close its own write end first: read reports end of
        // file only when no process holds one, so a copy kept here would leave it waiting for
        // itself.
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)!::read(gate[0], &byte, 1); // returns when the parent closes the gate
            // Both ways out use _exit, so the child neither returns into the fork loop nor runs
            // the destructors of the parent's objects, temp among them. Exit status 2 means a
            // wrong number of locks, 1 an exception.
            try {
                LockStore store(temp.path());
                ::_exit(store.locks().size() == 5 ? 0 : 2);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "child failed: %s\n", error.what());
                ::_exit(1);
            }
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WEXITSTATUS has a meaning only for a child that exited, hence the check before it; a
        // child killed by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    EXPECT_EQ(slotsOf(LockStore(temp.path()).locks()), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(LockStoreTest, NewStoreAndItsFoldersArePrivate)
{
    // Two missing levels, so that the mode of a parent folder created on the way is checked as
    // well as that of the innermost one.
    const fs::path path = temp.folder() / "a" / "b" / "locks.db";
    LockStore store(path);
    // Makes sure there is a write-ahead log to look at. The store must also stay open until the
    // checks are done, since SQLite removes the log when the last connection closes cleanly.
    store.write(1, Cell::Counter, 1);
    EXPECT_EQ(modeOf(temp.folder() / "a"), 0700u);
    EXPECT_EQ(modeOf(temp.folder() / "a" / "b"), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.string() + "-wal"), 0600u);
}

TEST_F(LockStoreTest, MustExistOnAMissingStoreFailsAndCreatesNothing)
{
    // The folder is missing too, which lets the last check show that not even the folder was made
    // before the opening was refused.
    const fs::path path = temp.folder() / "missing" / "locks.db";
    try {
        LockStore store(path, LockStore::Open::MustExist);
        FAIL() << "opened a missing store";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("There is no lock store at " + path.string()),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(temp.folder() / "missing"));
}

// Covers two kinds of foreign file: text that SQLite cannot read as a database, and a sound
// database that holds somebody else's table.
TEST_F(LockStoreTest, RefusesAFileThatIsNotALockStoreAndLeavesItAlone)
{
    const fs::path text = temp.folder() / "notes.txt";
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the store tries to open it.
    std::ofstream(text) << "not a database at all, just some text that is long enough to have a header";
    EXPECT_THROW(LockStore store(text), StoreError);

    const fs::path other = temp.folder() / "other.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE things (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    try {
        LockStore store(other);
        FAIL() << "took over another database";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("not a lock store"), std::string::npos) << error.what();
    }
    // Looks at the file through plain SQLite. The query has to fail because there is no such
    // table, which shows that the refused opening did not add its own tables to the other
    // database.
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT * FROM locks", nullptr, nullptr, nullptr), SQLITE_ERROR);
    sqlite3_close(db);
}

TEST_F(LockStoreTest, KeysAreNeverStoredInClear)
{
    constexpr std::string_view addedKey = "ABCDEF0123456789ABCDEF";
    constexpr std::string_view changedKey = "1234FEDC5678BA90";
    {
        // The inner scope closes the store before the files are read, so the search covers what
        // remains on disk after use.
        LockStore store(temp.path());
        Lock lock;
        lock.serialNumber = "YS-900001";
        // The read-write key given here is replaced by setKey just below. That way the search
        // covers a key stored by addLock, one stored by setKey and the defaults made on creation.
        const NewKey keys[] = {{KeyRole::Read, std::string(addedKey)}, {KeyRole::ReadWrite, "7777777777777777"}};
        const auto slot = store.addLock(lock, keys);
        store.setKey(slot, {KeyRole::ReadWrite, std::string(changedKey)});
        // Shows that the changed key really was stored; without this, its absence from the files
        // would prove nothing.
        EXPECT_EQ(store.matchKey(slot, changedKey, classicRoles), KeyRole::ReadWrite);
    }
    // Takes in each file of the folder, not just the database, because a key could equally be left
    // in a log beside it.
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(temp.folder()))
        bytes += fileBytes(entry.path());
    // A search in an empty string finds no key, so without this the loop below could pass with
    // nothing checked.
    ASSERT_FALSE(bytes.empty());
    for (std::string_view key :
         {defaults::classicReadKey, defaults::classicReadWriteKey, defaults::ombrixUserKey,
          defaults::ombrixSafeKey1, defaults::ombrixSafeKey2, addedKey, changedKey})
        EXPECT_EQ(bytes.find(key), std::string::npos) << key;
}

// Single-cell writes: a refused write says why and leaves the lock as it was; an accepted one is
// what a fresh connection reads.
struct WriteCase
{
    // Becomes part of the test's name through the function at the end of the suite, so it must be
    // unique within the table and made of letters and digits.
    std::string name;
    std::int64_t slot;
    Cell cell;
    // Holds text or a number. Some cases deliberately pair a cell with the wrong kind to see it
    // refused.
    CellValue value;
    std::string error; // empty when the write is accepted
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// testing::Test a second time, next to the one inherited from LockStoreTest.
class LockStoreWrite : public LockStoreTest, public testing::WithParamInterface<WriteCase>
{
};

TEST_P(LockStoreWrite, ChecksTheValueAgainstTheLock)
{
    const WriteCase& c = GetParam();
    LockStore store(temp.path());
    // Done for all cases but felt by one: DetachedLock writes to slot 3, and the others use other
    // slots.
    store.setAttached(3, false);
    // An optional, which is empty for the unknown slot 99. The comparison at the end then checks
    // that the slot is still empty.
    const auto before = store.lock(c.slot);
    if (c.error.empty()) {
        store.write(c.slot, c.cell, c.value);
        const Lock after = *LockStore(temp.path()).lock(c.slot);
        // Picks the field that belongs to the cell and wraps it as a CellValue, so the kind of
        // value is compared along with its content. NtUser is the fallback: an accepted case for a
        // further cell needs a branch of its own, or it would be compared with ntUser.
        const CellValue read = c.cell == Cell::DataPartition ? CellValue(after.dataPartition)
                               : c.cell == Cell::Counter     ? CellValue(after.counter)
                               : c.cell == Cell::Timer       ? CellValue(after.timer)
                                                             : CellValue(after.ntUser);
        EXPECT_EQ(read, c.value);
        return;
    }
    // Only LockError counts as a proper refusal here; an exception of another type leaves the test
    // body and fails the test.
    try {
        store.write(c.slot, c.cell, c.value);
        FAIL() << "the write was taken";
    } catch (const LockError& error) {
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
    // Compares the whole lock, so a refused write that touched a neighbouring cell would be
    // noticed too.
    EXPECT_EQ(LockStore(temp.path()).lock(c.slot), before);
}

// Capacity is counted in characters. "é" takes two bytes, so 256 of them make 512 bytes and are
// accepted; "€" takes three, and 257 of them must be reported as 257, not 771. The byte 0xFF
// cannot occur in UTF-8, which makes "ab\xff" malformed. Network users run from 0 to the lock's
// own maximum, 10 by default: 10 passes, 11 and -1 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockStoreWrite,
    testing::Values(
        WriteCase{"Counter", 1, Cell::Counter, 42, ""}, WriteCase{"NegativeTimer", 2, Cell::Timer, -7, ""},
        WriteCase{"TextAtCapacityInTwoByteCharacters", 1, Cell::DataPartition, repeat("é", 256), ""},
        WriteCase{"EmptyText", 1, Cell::DataPartition, std::string(), ""},
        WriteCase{"NetworkUsersAtMaximum", 1, Cell::NtUser, 10, ""},
        WriteCase{"NetworkUsersZero", 1, Cell::NtUser, 0, ""},
        WriteCase{"TextOverCapacity", 1, Cell::DataPartition, std::string(300, 'a'),
                  "The data partition holds at most 256 characters; the text has 300"},
        WriteCase{"TextOverCapacityCountsCharactersNotBytes", 1, Cell::DataPartition, repeat("€", 257),
                  "the text has 257"},
        WriteCase{"MalformedText", 1, Cell::DataPartition, std::string("ab\xff"), "not valid UTF-8"},
        WriteCase{"NetworkUsersAboveMaximum", 1, Cell::NtUser, 11, "between 0 and the lock's maximum, 10"},
        WriteCase{"NegativeNetworkUsers", 1, Cell::NtUser, -1, "between 0 and the lock's maximum"},
        WriteCase{"DetachedLock", 3, Cell::Counter, 1, "The lock in slot 3 is not attached"},
        WriteCase{"UnknownLock", 99, Cell::Counter, 1, "There is no lock in slot 99"},
        WriteCase{"NumberCellGivenText", 1, Cell::Counter, std::string("5"), "takes a number"},
        WriteCase{"TextCellGivenNumber", 1, Cell::DataPartition, 5, "takes text"}),
    [](const auto& info) { return info.param.name; });

// One-cell reads: the cell asked for, of the lock asked for, with the lock's attachment; none for an
// empty slot.
struct CellReadCase
{
    std::string name;
    std::int64_t slot;
    ReadableCell cell;
    // The flag is the lock's attachment. A detached lock still gives its value, with the flag
    // false, while an empty slot gives nullopt.
    std::optional<CellRead> expected;
};

class LockStoreReadCell : public LockStoreTest, public testing::WithParamInterface<CellReadCase>
{
};

TEST_P(LockStoreReadCell, ReadsThatCellOfThatLock)
{
    const CellReadCase& c = GetParam();
    {
        LockStore writer(temp.path());
        // Gives each of the seven cells of slot 2 a value unlike the others, so reading a
        // neighbouring column by mistake cannot pass. The network users, 4, stay within the new
        // maximum, 9, as the store demands.
        writer.updateLock(2, LockUpdate{.serialNumber = "YS-2X",
                                        .specialId = "SID-2X",
                                        .dataPartition = "Zählerstand",
                                        .counter = -3,
                                        .timer = 77,
                                        .ntUser = 4,
                                        .ntUserMax = 9});
        // Slot 3 keeps its default cells, which is why the detached cases in the table expect the
        // default serial number and a maximum of 10.
        writer.setAttached(3, false);
    }
    EXPECT_EQ(LockStore(temp.path()).readCell(c.slot, c.cell), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockStoreReadCell,
    testing::Values(
        CellReadCase{"SerialNumber", 2, ReadableCell::SerialNumber, CellRead{true, "YS-2X"}},
        CellReadCase{"SpecialId", 2, ReadableCell::SpecialId, CellRead{true, "SID-2X"}},
        CellReadCase{"DataPartition", 2, ReadableCell::DataPartition, CellRead{true, "Zählerstand"}},
        CellReadCase{"Counter", 2, ReadableCell::Counter, CellRead{true, -3}},
        CellReadCase{"Timer", 2, ReadableCell::Timer, CellRead{true, 77}},
        CellReadCase{"NtUser", 2, ReadableCell::NtUser, CellRead{true, 4}},
        CellReadCase{"NtUserMax", 2, ReadableCell::NtUserMax, CellRead{true, 9}},
        CellReadCase{"DetachedLockText", 3, ReadableCell::SerialNumber, CellRead{false, "YS-200002"}},
        CellReadCase{"DetachedLockNumber", 3, ReadableCell::NtUserMax, CellRead{false, 10}},
        CellReadCase{"EmptySlot", 99, ReadableCell::Counter, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Provisioning that the lock cannot hold is refused whole.
struct AddCase
{
    std::string name;
    Lock lock;
    std::vector<NewKey> keys;
    // A piece of the expected message, looked for as a substring, so it may leave out wording that
    // does not matter to the case.
    std::string error;
};

// With its default arguments this gives a lock the store accepts, 0 network users against a
// maximum of 0 included, so a case can spoil one thing and be refused for that alone. The slot is
// left unset because the store assigns it on adding.
Lock makeLock(Model model, Interface interface, std::string data = "", std::int32_t ntUser = 0,
              std::int32_t ntUserMax = 0)
{
    Lock lock;
    lock.model = model;
    lock.interface = interface;
    lock.serialNumber = "NEW-1";
    lock.specialId = "SID-NEW";
    lock.dataPartition = std::move(data);
    lock.ntUser = ntUser;
    lock.ntUserMax = ntUserMax;
    return lock;
}

class LockStoreAdd : public LockStoreTest, public testing::WithParamInterface<AddCase>
{
};

TEST_P(LockStoreAdd, RefusesWhatTheLockCannotHold)
{
    const AddCase& c = GetParam();
    LockStore store(temp.path());
    try {
        store.addLock(c.lock, c.keys);
        FAIL() << "the lock was added";
    } catch (const LockError& error) {
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
    // Still the five default locks: a lock refused for one of its keys must not stay behind
    // without them.
    EXPECT_EQ(store.locks().size(), 5u);
}

// Shared by the cases that go wrong in the keys or in the length of a text. They copy it, and the
// two that need a change alter their copy.
const Lock classicLock = makeLock(Model::Classic, Interface::Hid);

// The key cases sit on both sides of the range from 16 to 64 digits: 15 digits and an empty key
// are too short, 65 are too long, and "12G4567890ABCDEF" has the right length but contains a G.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockStoreAdd,
    testing::Values(
        AddCase{
            "OmbrixWithHid", makeLock(Model::Ombrix, Interface::Hid), {}, "Only classic locks have an HID"},
        AddCase{
            "RoleOfTheOtherModel", classicLock, {{KeyRole::Safe1, "1212121212121212"}}, "A classic lock has no safe1 key"},
        AddCase{
            "RoleTwice", classicLock, {{KeyRole::Read, "1212121212121212"}, {KeyRole::Read, "3434343434343434"}}, "given more than once"},
        AddCase{"KeyNotHex", classicLock, {{KeyRole::Read, "12G4567890ABCDEF"}}, "16 to 64 hexadecimal digits"},
        AddCase{"KeyEmpty", classicLock, {{KeyRole::Read, ""}}, "16 to 64 hexadecimal digits"},
        AddCase{"KeyTooShortToBeSafe", classicLock, {{KeyRole::Read, "123456789ABCDEF"}},
                "16 to 64 hexadecimal digits"},
        AddCase{
            "KeyTooLong", classicLock, {{KeyRole::ReadWrite, std::string(65, 'A')}}, "16 to 64 hexadecimal"},
        AddCase{"TextOverCapacity",
                makeLock(Model::Classic, Interface::Standard, std::string(257, 'x')),
                {},
                "at most 256 characters; the text has 257"},
        AddCase{"NetworkUsersAboveMaximum",
                makeLock(Model::Ombrix, Interface::Standard, "", 3, 2),
                {},
                "between 0 and the lock's maximum, 2; it was 3"},
        AddCase{"NegativeMaximum",
                makeLock(Model::Ombrix, Interface::Standard, "", 0, -1),
                {},
                "cannot be negative"},
        AddCase{"SerialNumberTooLong",
                [] {
                    // The lock in the table has to be a single expression, so a lambda called on
                    // the spot makes the copy and sets the one field that breaks the limit.
                    Lock lock = classicLock;
                    lock.serialNumber = std::string(65, 'S');
                    return lock;
                }(),
                {},
                "The serial number holds at most 64 characters; it has 65"},
        AddCase{"SpecialIdTooLong",
                [] {
                    // The ID set by makeLock must go first, or its characters would be counted too
                    // and the message would not say 65. The loop then gives 65 characters in 130
                    // bytes, so a count of bytes would show in the message.
                    Lock lock = classicLock;
                    lock.specialId.clear();
                    for (int i = 0; i < 65; ++i)
                        lock.specialId += "é"; // counted in characters, not bytes
                    return lock;
                }(),
                {},
                "The special ID holds at most 64 characters; it has 65"}),
    [](const auto& info) { return info.param.name; });

// A server asks before every batch of requests; the files are looked at again only when names in
// their folder changed, so a change of any kind must still be seen, and other files must not count.
TEST_F(LockStoreTest, MovedFileTellsAStoreFileReplacedOrRemovedAndNothingElse)
{
    LockStore store(temp.path());
    store.write(1, locks::Cell::Counter, 1); // the log and shared memory exist from here on
    ASSERT_EQ(store.movedFile(), std::nullopt);
    const fs::path folder = temp.path().parent_path();
    // Creating, renaming and removing an unrelated file changes the names in the folder three
    // times, yet the store's own files remain the same ones, so nothing may be reported.
    std::ofstream(folder / "usage.db") << "another file";
    fs::rename(folder / "usage.db", folder / "usage-old.db");
    fs::remove(folder / "usage-old.db");
    EXPECT_EQ(store.movedFile(), std::nullopt);

    // Put back as a copy, the way a restore by hand does it.
    fs::copy_file(temp.path(), folder / "copy.db");
    // A rename keeps the copy's own inode, so the path now leads to a different file from the one
    // the store has open, even though the content was copied from it. Comparing content or names
    // would miss this.
    fs::rename(folder / "copy.db", temp.path());
    EXPECT_EQ(store.movedFile(), temp.path());
    EXPECT_EQ(store.movedFile(), temp.path()) << "a file moved stays moved";

    // A second store is needed for the removal, because the first one goes on reporting its
    // replaced database.
    test::TempStore otherTemp;
    LockStore other(otherTemp.path());
    other.write(1, locks::Cell::Counter, 1);
    ASSERT_EQ(other.movedFile(), std::nullopt);
    // The shared-memory file that SQLite keeps beside a database in write-ahead mode. Losing it
    // counts as a move just like losing the database, and the answer names the file concerned.
    fs::remove(otherTemp.path().string() + "-shm");
    EXPECT_EQ(other.movedFile(), fs::path(otherTemp.path().string() + "-shm"));
}

// A server asks before every batch of requests and reads the store again only when it changed: no
// other connection's commit may go unseen, a checkpoint between two commits included, and asking
// again without one must not take a read of the store each time.
TEST_F(LockStoreTest, DataVersionChangesWithEveryCommitOfAnotherConnectionAndNoneOfItsOwn)
{
    LockStore served(temp.path());
    LockStore other(temp.path());
    sqlite3* checkpointer = nullptr;
    ASSERT_EQ(sqlite3_open(temp.path().c_str(), &checkpointer), SQLITE_OK);
    std::int64_t seen = served.dataVersion();
    for (std::int32_t round = 1; round <= 20; ++round) {
        EXPECT_EQ(served.dataVersion(), seen) << "no commit in round " << round;
        served.write(1, locks::Cell::Counter, round);
        EXPECT_EQ(served.dataVersion(), seen) << "its own commit in round " << round;
        constexpr const char* checkpoint = "PRAGMA wal_checkpoint(TRUNCATE)"; // the log starts over
        if (round % 5 == 0) {
            ASSERT_EQ(sqlite3_exec(checkpointer, checkpoint, nullptr, nullptr, nullptr), SQLITE_OK);
        }
        other.write(2, locks::Cell::Counter, round);
        EXPECT_NE(served.dataVersion(), seen) << "another connection's commit in round " << round;
        EXPECT_EQ(served.lock(2)->counter, round);
        seen = served.dataVersion();
    }
    sqlite3_close(checkpointer);
}

// The same while the other connection commits from a thread of its own, as the server's writing
// connection does: a version read after a commit ended is never the one read before it.
TEST_F(LockStoreTest, DataVersionSeesCommitsRacingWithIt)
{
    LockStore served(temp.path());
    std::atomic<std::int32_t> committed = 0;
    constexpr std::int32_t rounds = 300;
    std::jthread writer([&] {
        LockStore other(temp.path());
        for (std::int32_t value = 1; value <= rounds; ++value) {
            other.write(1, locks::Cell::Counter, value);
            committed = value;
        }
    });
    std::int64_t version = served.dataVersion();
    std::int32_t counter = served.lock(1)->counter;
    for (std::int32_t before = 0; before < rounds;) {
        before = committed;
        // As the server does: the version first, then the locks it vouches for.
        if (const std::int64_t now = served.dataVersion(); now != version) {
            version = now;
            counter = served.lock(1)->counter;
        }
        ASSERT_GE(counter, before) << "a commit ended before the version was read went unseen";
    }
}

TEST_F(LockStoreTest, AddedLocksGetNewSlotsThatAreNeverReused)
{
    LockStore store(temp.path());
    // Removing the highest slot is the telling case: a store that took the highest slot present
    // plus one would hand out 5 again, whereas 6 is expected.
    store.removeLock(5);
    const NewKey keys[] = {{KeyRole::Read, "AAAAAAAAAAAAAAAA"}, {KeyRole::ReadWrite, "BBBBBBBBBBBBBBBB"}};
    const std::int64_t slot = store.addLock(makeLock(Model::Classic, Interface::Hid, "ü", 1, 2), keys);
    EXPECT_EQ(slot, 6);
    EXPECT_EQ(slotsOf(store.locks()), (std::vector<std::int64_t>{1, 2, 3, 4, 6}));
    Lock expected = makeLock(Model::Classic, Interface::Hid, "ü", 1, 2);
    // addLock returns the slot and leaves the caller's lock as it was, so the expected lock needs
    // it filled in before the comparison.
    expected.slot = 6;
    EXPECT_EQ(LockStore(temp.path()).lock(6), expected);
    EXPECT_EQ(store.matchKey(6, "BBBBBBBBBBBBBBBB", classicRoles), KeyRole::ReadWrite);
    EXPECT_FALSE(store.verifier(5, KeyRole::Read)) << "the removed lock's keys went with it";
}

TEST_F(LockStoreTest, UnknownSlotsAreRefusedByEveryChange)
{
    LockStore store(temp.path());
    EXPECT_THROW(store.removeLock(42), LockError);
    EXPECT_THROW(store.setAttached(42, false), LockError);
    EXPECT_THROW(store.setKey(42, {KeyRole::Read, "AAAAAAAAAAAAAAAA"}), LockError);
    EXPECT_THROW(store.updateLock(42, LockUpdate{.counter = 1}), LockError);
    // Asking about an unknown slot is not an error: lock and matchKey answer with an empty
    // optional, where the changes above throw.
    EXPECT_FALSE(store.lock(42));
    EXPECT_FALSE(store.matchKey(42, defaults::classicReadKey, classicRoles));
}

TEST_F(LockStoreTest, UpdateChangesOnlyTheGivenFieldsEvenOnADetachedLock)
{
    LockStore store(temp.path());
    store.setAttached(2, false);
    // Read after detaching, so the comparison at the end also checks that the update did not
    // attach the lock again.
    Lock expected = *store.lock(2);
    // Fields not named here stay unset and leave their cells alone. Unlike write, which refuses a
    // detached lock, updateLock goes through.
    store.updateLock(2, LockUpdate{.specialId = "SID-X", .counter = 7, .ntUserMax = 20});
    expected.specialId = "SID-X";
    expected.counter = 7;
    expected.ntUserMax = 20;
    EXPECT_EQ(LockStore(temp.path()).lock(2), expected);
}

TEST_F(LockStoreTest, RefusedUpdateChangesNeitherCellsNorKeys)
{
    LockStore store(temp.path());
    const Lock before = *store.lock(1);
    // This key and the counter in the update are both acceptable on their own. They must be
    // dropped all the same, because the maximum of 4 in that update is not.
    const NewKey newKey[] = {{KeyRole::ReadWrite, "FFFFFFFFFFFFFFFF"}};
    EXPECT_THROW(store.updateLock(1, LockUpdate{.counter = 9, .ntUserMax = 4}, newKey), LockError)
        << "the maximum is below the lock's 5 network users";
    // Refused for its role: a classic lock has read and read-write keys but no user key.
    EXPECT_THROW(store.setKey(1, {KeyRole::User, "FFFFFFFFFFFFFFFF"}), LockError);
    EXPECT_EQ(store.lock(1), before);
    EXPECT_EQ(store.matchKey(1, defaults::classicReadWriteKey, classicRoles), KeyRole::ReadWrite);
    // Asks for both roles at once, so the key of the refused update and that of the refused setKey
    // would each be caught if it had been stored.
    EXPECT_FALSE(store.matchKey(1, "FFFFFFFFFFFFFFFF", std::vector<KeyRole>{KeyRole::ReadWrite, KeyRole::User}));
}

TEST_F(LockStoreTest, ReplacedKeyOpensTheLockAndTheOldOneNoLonger)
{
    LockStore store(temp.path());
    store.setKey(2, {KeyRole::ReadWrite, "C0FFEEC0FFEEC0FF"});
    EXPECT_EQ(store.matchKey(2, "C0FFEEC0FFEEC0FF", classicRoles), KeyRole::ReadWrite);
    EXPECT_FALSE(store.matchKey(2, defaults::classicReadWriteKey, classicRoles));
    // Slot 3 was created with the same read-write key as slot 2 and must still open with it: a
    // replacement concerns one lock, not all locks that share the key.
    EXPECT_EQ(store.matchKey(3, defaults::classicReadWriteKey, classicRoles), KeyRole::ReadWrite);
}

// One salt for a store's verifiers lets the server tell one key's proofs for several candidates
// from guesses; each store still has a salt of its own.
TEST_F(LockStoreTest, EveryKeyOfAStoreTakesTheStoresSalt)
{
    LockStore store(temp.path());
    // Together with the lock added below and the untouched defaults, this covers three ways for a
    // key to enter the store: creation, setKey and addLock.
    store.setKey(2, {KeyRole::ReadWrite, "0123456789ABCDEF"});
    const NewKey keys[] = {{KeyRole::Read, "1111222233334444"}, {KeyRole::ReadWrite, "5555666677778888"}};
    const std::int64_t added = store.addLock(makeLock(Model::Classic, Interface::Hid, "ü", 1, 2), keys);

    const auto salt = store.verifier(1, KeyRole::ReadWrite).value().salt;
    EXPECT_EQ(salt.size(), 16U);
    for (const Lock& lock : store.locks()) {
        for (const KeyRole role : rolesOf(lock.model)) {
            // A role without a key has no verifier and is passed over; only the verifiers that
            // exist have to agree on the salt.
            if (const auto verifier = store.verifier(lock.slot, role)) {
                EXPECT_EQ(verifier->salt, salt) << "lock " << lock.slot << ", " << roleName(role) << " key";
            }
        }
    }
    EXPECT_EQ(store.verifier(added, KeyRole::Read).value().salt, salt);

    test::TempStore other;
    EXPECT_NE(LockStore(other.path()).verifier(1, KeyRole::ReadWrite).value().salt, salt);
}

TEST_F(LockStoreTest, LocksAddedTogetherToAStoreWithoutKeysShareOneSalt)
{
    // Opened this way a missing store gets no default locks, hence no keys whose salt the new ones
    // could take over. The salt has to be settled within the one provision call.
    LockStore store(temp.path(), LockStore::Open::CreateEmptyIfMissing);
    const std::vector<NewKey> keys{{KeyRole::Read, "1111222233334444"}, {KeyRole::ReadWrite, "5555666677778888"}};
    const NewLock added[] = {{makeLock(Model::Classic, Interface::Standard), keys},
                             {makeLock(Model::Classic, Interface::Hid), keys}};
    const auto slots = store.provision({}, added);
    ASSERT_EQ(slots.size(), 2U);
    // Compares different roles of different locks, so a salt made per lock or per role would both
    // be noticed.
    EXPECT_EQ(store.verifier(slots[0], KeyRole::Read).value().salt,
              store.verifier(slots[1], KeyRole::ReadWrite).value().salt);
}

// Stores of format 1 kept no key lengths and gave each key a salt of its own; such keys, of any
// length, go on opening their locks after the store is brought to this format.
TEST_F(LockStoreTest, Format1StoreIsUpgradedWhenOpenedAndItsKeysStillOpen)
{
    // Creates the store with its defaults and closes it, so that the helpers below change the file
    // while this test has no connection open.
    LockStore(temp.path()).close();
    // Four digits are below the 16 that the store now demands of a new key, so the key is put in
    // place by a helper instead of setKey.
    test::setEarlierKey(temp.path(), 2, KeyRole::ReadWrite, "ABCD");
    test::makeFormat1(temp.path());

    // Opening is what performs the upgrade; no further call is needed before the old keys match.
    LockStore store(temp.path());
    EXPECT_EQ(store.matchKey(2, "ABCD", classicRoles), KeyRole::ReadWrite);
    EXPECT_EQ(store.matchKey(1, defaults::classicReadWriteKey, classicRoles), KeyRole::ReadWrite);
    // A verifier holds hashes derived from the key, from which its length cannot be worked out, so
    // an upgraded key has no digit count until it is set again.
    EXPECT_FALSE(store.keyDigits(2, KeyRole::ReadWrite)) << "the length of a key set before is not known";
    EXPECT_FALSE(store.keyDigits(1, KeyRole::Read));

    store.setKey(2, {KeyRole::ReadWrite, "0123456789ABCDEF0123"});
    // Setting the key anew records its length: 16 digits and 4 more make 20.
    EXPECT_EQ(store.keyDigits(2, KeyRole::ReadWrite), 20);
    EXPECT_EQ(LockStore(temp.path()).keyDigits(2, KeyRole::ReadWrite), 20) << "kept once upgraded";
    EXPECT_FALSE(store.keyDigits(2, KeyRole::User)) << "no such key";
}

// Which role a key opens, in the order the caller asks.
struct MatchCase
{
    std::string name;
    std::int64_t slot;
    std::string key;
    std::vector<KeyRole> roles;
    std::optional<KeyRole> expected;
};

class LockStoreMatch : public LockStoreTest, public testing::WithParamInterface<MatchCase>
{
};

TEST_P(LockStoreMatch, FindsTheFirstRoleTheKeyOpens)
{
    const MatchCase& c = GetParam();
    LockStore store(temp.path());
    store.setKey(2, {KeyRole::ReadWrite, std::string(defaults::classicReadKey)}); // one key, two roles
    EXPECT_EQ(store.matchKey(c.slot, c.key, c.roles), c.expected);
}

// The same two roles in opposite orders. For the key that opens both roles of slot 2, readFirst
// gives Read and readWriteFirst gives ReadWrite.
const std::vector<KeyRole> readFirst{KeyRole::Read, KeyRole::ReadWrite};
const std::vector<KeyRole> readWriteFirst{KeyRole::ReadWrite, KeyRole::Read};
const std::vector<KeyRole> ombrix{KeyRole::User, KeyRole::Safe1, KeyRole::Safe2};

// A key is found only under the roles asked for: a read-write key asked for Read alone gives
// nothing, as does an empty list or a classic role on an Ombrix lock. Keys are matched as exact
// text, so the same digits in lower case fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockStoreMatch,
    testing::Values(MatchCase{"ReadKey", 1, std::string(defaults::classicReadKey), readFirst, KeyRole::Read},
                    MatchCase{"ReadWriteKey", 1, std::string(defaults::classicReadWriteKey), readFirst,
                              KeyRole::ReadWrite},
                    MatchCase{"ReadWriteKeyOnlyAskedForRead",
                              1,
                              std::string(defaults::classicReadWriteKey),
                              {KeyRole::Read},
                              std::nullopt},
                    MatchCase{"WrongKey", 1, "0F1E2D3C4B5A6979", readFirst, std::nullopt},
                    MatchCase{"KeyCaseMatters", 1, "0f1e2d3c4b5a6978", readFirst, std::nullopt},
                    MatchCase{"SharedKeyReadAskedFirst", 2, std::string(defaults::classicReadKey), readFirst,
                              KeyRole::Read},
                    MatchCase{"SharedKeyReadWriteAskedFirst", 2, std::string(defaults::classicReadKey),
                              readWriteFirst, KeyRole::ReadWrite},
                    MatchCase{"OmbrixSafeKey", 4, std::string(defaults::ombrixSafeKey2), ombrix,
                              KeyRole::Safe2},
                    MatchCase{"ClassicKeyOnOmbrixLock", 4, std::string(defaults::classicReadKey), readFirst,
                              std::nullopt},
                    MatchCase{"NoRoles", 1, std::string(defaults::classicReadKey), {}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(LockStoreTest, FirstAttachedWalksTheAttachedLocksOfAModel)
{
    LockStore store(temp.path());
    // Turns "no lock" into 0, which cannot be mistaken for a lock because slots start at 1.
    const auto slotOf = [](const std::optional<Lock>& lock) { return lock ? lock->slot : 0; };
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic)), 1);
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic, Interface::Hid)), 2);
    // The last argument is the slot to continue after, itself excluded: after 2 comes 3, and after
    // 3 there is no further classic lock with an HID. Passing back the slot just found walks
    // through all matches.
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic, Interface::Hid, 2)), 3);
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic, Interface::Hid, 3)), 0);
    EXPECT_EQ(slotOf(store.firstAttached(Model::Ombrix)), 4);
    store.setAttached(2, false);
    store.setAttached(1, false);
    // With slots 1 and 2 detached the search skips them and reaches 3. Slot 1 was the one classic
    // lock with the standard interface, so the next line finds none.
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic)), 3);
    EXPECT_EQ(slotOf(store.firstAttached(Model::Classic, Interface::Standard)), 0);
}

// Where the store lives when no path is given.
struct PathCase
{
    std::string name;
    // nullptr leaves the variable unset, while an empty string sets it to nothing; the table has a
    // case for each.
    const char* lockStore;
    const char* dataHome;
    std::string expected;
};

// These tests change the environment of the whole process. SetUp records the three variables and
// TearDown, which also runs after a failed test body, puts them back for the tests that follow.
class DefaultPath : public testing::TestWithParam<PathCase>
{
protected:
    void SetUp() override
    {
        for (const char* name : {"YELK_LOCK_STORE", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may no longer be valid once
            // setenv has run. The names are string literals and can be kept as pointers.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override
    {
        // A variable that was absent is removed again rather than set to an empty string, which
        // would be a different state.
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // The 1 passed to setenv overwrites an existing value; otherwise a variable already set where
    // the tests run would win over the case.
    static void set(const char* name, const char* value)
    {
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_P(DefaultPath, FollowsTheEnvironment)
{
    const PathCase& c = GetParam();
    set("YELK_LOCK_STORE", c.lockStore);
    set("XDG_DATA_HOME", c.dataHome);
    set("HOME", "/home/op");
    EXPECT_EQ(LockStore::defaultPath(), fs::path(c.expected));
}

// The order of precedence: a YELK_LOCK_STORE that is not empty is the complete path; then
// XDG_DATA_HOME, if absolute, gets the folder and file name appended; then HOME with .local/share.
// The relative "data" is passed over, so that case ends up under /home/op.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultPath,
    testing::Values(PathCase{"VariableWins", "/srv/locks.db", "/data", "/srv/locks.db"},
                    PathCase{"EmptyVariableIgnored", "", "/data", "/data/yelk-sarnet/locks.db"},
                    PathCase{"DataHome", nullptr, "/data", "/data/yelk-sarnet/locks.db"},
                    PathCase{"RelativeDataHomeIgnored", nullptr, "data",
                             "/home/op/.local/share/yelk-sarnet/locks.db"},
                    PathCase{"Home", nullptr, nullptr, "/home/op/.local/share/yelk-sarnet/locks.db"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::store

/*
 * Runs the admin tool and the lock server on stores that are absent, broken, read-only or held by
 * someone else, and expects a failure status, a telling message and an unchanged file. Each case
 * names a kind of damage, the command line and part of the message. The fixture prepares the
 * damage, the test records the file's bytes, runs the program and compares. The write lock is
 * taken only after that first reading and given up before the second.
 */
#include "store/LockStore.h"

#include "FileText.h"
#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

namespace fs = std::filesystem;

// Runs a program to its end; its exit status and what it wrote to standard error.
std::pair<int, std::string> run(const std::vector<std::string>& arguments)
{
    ChildProcess program(arguments, ChildProcess::Capture::Error);
    const int status = program.finish();
    // Death by signal becomes -1, so a crash cannot pass for the expected status 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, program.captured()};
}

// Holds the store's write lock, as another program in the middle of a long change would.
class StoreHolder
{
public:
    explicit StoreHolder(const fs::path& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first statement and
        // hold nothing meanwhile.
        sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    ~StoreHolder()
    {
        // Nothing was written in the transaction, so ending it leaves the store's contents as they
        // were.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }

private:
    sqlite3* m_db = nullptr;
};

// The last kind needs more than damage() does: that only creates the store, and the test itself
// adds the lock.
enum class Damage
{
    Missing,
    NotADatabase,
    TruncatedDatabase,
    ReadOnly,
    LockedByAnotherProgram
};

struct BadStoreCase
{
    std::string name;
    Damage damage;
    std::vector<std::string> arguments; // STORE stands for the store's path
    std::string message;                // part of what the program must say
};

class BadStoreTest : public testing::TestWithParam<BadStoreCase>
{
protected:
    void damage(Damage kind)
    {
        switch (kind) {
        // Nothing is written, so the program finds no file, and the test later checks that it did
        // not create one.
        case Damage::Missing:
            break;
        case Damage::NotADatabase:
            // 5000 equal bytes lack the header every SQLite database starts with.
            std::ofstream(m_temp.path(), std::ios::binary) << std::string(5000, '\x5a');
            break;
        case Damage::TruncatedDatabase: {
            {
                // The inner block closes the store before its bytes are read and cut.
                store::LockStore create(m_temp.path());
            }
            const std::string whole = contentsOf(m_temp.path());
            // Keeps the first third, rounded down, so the header survives while later pages it
            // counts on are gone.
            std::ofstream(m_temp.path(), std::ios::binary | std::ios::trunc)
                << whole.substr(0, whole.size() / 3);
            break;
        }
        case Damage::ReadOnly: {
            // The store must be created and closed while the folder can still be written.
            store::LockStore create(m_temp.path());
        }
            // The folder is closed to writing too, because SQLite creates its journal files there
            // and not only in the database.
            fs::permissions(m_temp.folder(), fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(m_temp.path(), fs::perms::owner_read);
            break;
        case Damage::LockedByAnotherProgram: {
            store::LockStore create(m_temp.path());
        } break;
        }
    }
    void TearDown() override
    {
        // The holder goes first, then the folder is opened up again so that files in it can be
        // deleted. This also runs after a skipped or failed test.
        m_holder.reset();
        fs::permissions(m_temp.folder(), fs::perms::owner_all);
        // Where the store was missing there is no file, and setting permissions on it would throw.
        if (fs::exists(m_temp.path()))
            fs::permissions(m_temp.path(), fs::perms::owner_read | fs::perms::owner_write);
    }

    TempStore m_temp;
    std::unique_ptr<StoreHolder> m_holder;
};

TEST_P(BadStoreTest, ClearMessageNoCrashNothingDamaged)
{
    const BadStoreCase& c = GetParam();
    // Permission bits do not stop root, so the write would succeed and the case would prove
    // nothing.
    if (c.damage == Damage::ReadOnly && geteuid() == 0)
        GTEST_SKIP() << "root writes to read-only files";
    damage(c.damage);
    const bool existed = fs::exists(m_temp.path());
    const std::string before = existed ? contentsOf(m_temp.path()) : "";
    // Taken once the file is read: closing a file drops every lock this process holds on it.
    if (c.damage == Damage::LockedByAnotherProgram)
        m_holder = std::make_unique<StoreHolder>(m_temp.path());

    std::vector<std::string> arguments;
    // Only an argument that is exactly STORE is replaced, because the path is not known until the
    // fixture exists.
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument == "STORE" ? m_temp.path().string() : argument);
    const auto [status, error] = run(arguments);

    EXPECT_EQ(status, 1) << error; // a failure status, not a signal
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Catches a program that creates an empty store where none was.
    EXPECT_EQ(fs::exists(m_temp.path()), existed);
    if (existed) {
        // Released before the file is read again, since closing that reading would drop the locks
        // of a connection still open.
        m_holder.reset();
        EXPECT_EQ(contentsOf(m_temp.path()), before) << "the store was changed";
    }
}

// Defined above the cases, which copy both paths; constants in one file are initialised from top
// to bottom.
const std::string admin = YELK_LOCKADMIN_PATH;
const std::string server = YELK_LOCKSERVER_PATH;

// The read-only and locked cases use "set" because only a command that writes is sure to run into
// them. Port 0 lets the system choose a free port, so the server cases cannot clash with a port in
// use.
INSTANTIATE_TEST_SUITE_P(
    Stores, BadStoreTest,
    testing::Values(BadStoreCase{"AdminMissing",
                                 Damage::Missing,
                                 {admin, "--store", "STORE", "list"},
                                 "There is no lock store at"},
                    BadStoreCase{"AdminNotADatabase",
                                 Damage::NotADatabase,
                                 {admin, "--store", "STORE", "list"},
                                 "Cannot open the lock store"},
                    BadStoreCase{"AdminTruncated",
                                 Damage::TruncatedDatabase,
                                 {admin, "--store", "STORE", "list"},
                                 "Cannot open the lock store"},
                    BadStoreCase{"AdminReadOnly",
                                 Damage::ReadOnly,
                                 {admin, "--store", "STORE", "set", "1", "--counter", "7"},
                                 "read"},
                    BadStoreCase{"AdminLocked",
                                 Damage::LockedByAnotherProgram,
                                 {admin, "--store", "STORE", "set", "1", "--counter", "7"},
                                 "is busy"},
                    BadStoreCase{"ServerNotADatabase",
                                 Damage::NotADatabase,
                                 {server, "--port", "0", "--store", "STORE"},
                                 "Cannot open the lock store"},
                    BadStoreCase{"ServerTruncated",
                                 Damage::TruncatedDatabase,
                                 {server, "--port", "0", "--store", "STORE"},
                                 "Cannot open the lock store"}),
    [](const testing::TestParamInfo<BadStoreCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

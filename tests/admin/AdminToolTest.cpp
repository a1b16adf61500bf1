#include "admin/AdminTool.h"
#include "store/LockStore.h"

#include "EarlierStores.h"
#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace yelk::admin {
namespace {

using yelk::test::PrintTo;

namespace fs = std::filesystem;
using locks::KeyRole;
using store::LockStore;

constexpr locks::KeyRole classicRoles[] = {KeyRole::Read, KeyRole::ReadWrite};
constexpr locks::KeyRole ombrixRoles[] = {KeyRole::User, KeyRole::Safe1, KeyRole::Safe2};

struct ToolRun
{
    int code = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "")
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ToolRun run;
    run.code = runAdminTool(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Everything a command could change: every lock and every key verifier.
std::string snapshot(const LockStore& store)
{
    std::ostringstream text;
    for (const locks::Lock& lock : store.locks()) {
        text << lock.slot << '|' << int(lock.model) << '|' << int(lock.interface) << '|' << lock.attached
             << '|' << lock.serialNumber << '|' << lock.specialId << '|' << lock.dataPartition << '|'
             << lock.counter << '|' << lock.timer << '|' << lock.ntUser << '|' << lock.ntUserMax << '\n';
        for (KeyRole role : locks::rolesOf(lock.model)) {
            if (const auto verifier = store.verifier(lock.slot, role))
                text << locks::roleName(role) << ':'
                     << std::string(verifier->salt.begin(), verifier->salt.end()) << '\n';
        }
    }
    return text.str();
}

// The keys in role=KEY input; a line without a role may be a key too.
std::vector<std::string> keysIn(const std::string& input)
{
    std::vector<std::string> keys;
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) {
        std::string key = line.substr(line.find('=') + 1); // the whole line when there is no '='
        std::erase_if(key, [](unsigned char c) { return std::isspace(c); });
        if (!key.empty())
            keys.push_back(key);
    }
    return keys;
}

// The bytes of every file in folder. A process that closes a file drops all its locks on it, so the
// files of a store this process has open go into keptOpen, to be closed after the store.
std::string filesIn(const fs::path& folder, std::vector<std::ifstream>& keptOpen)
{
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream& in = keptOpen.emplace_back(entry.path(), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
}

// The folder's files other than the store's own, with their bytes: what a refused command must
// leave as it was besides the store.
std::map<std::string, std::string> otherFiles(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.starts_with("locks.db")) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name].assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs SQL on a database file other than the store.
void runSql(const fs::path& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

struct Case
{
    std::string name;
    std::vector<std::string> args; // "{folder}" stands for the test's folder
    std::string input;             // standard input, and the content of {folder}/keys.txt
    int exitCode;
    std::string expected; // in the output on success, in the message on failure
    // What a successful command changed; a failed one must change nothing.
    std::function<void(const ToolRun&, LockStore&)> check = nullptr;
    std::vector<std::vector<std::string>> setup = {};
    bool storeBusy = false;
    // Makes files in the test's folder, after the setup commands.
    std::function<void(const fs::path& folder)> prepare = nullptr;
};

class AdminTool : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override { ASSERT_EQ(runTool({"init"}).code, Success); }

    std::vector<std::string> expand(std::vector<std::string> args) const
    {
        for (std::string& arg : args) {
            if (const auto at = arg.find("{folder}"); at != std::string::npos)
                arg.replace(at, 8, temp.folder().string());
        }
        return args;
    }

    test::TempStore temp;
};

TEST_P(AdminTool, RunsTheCommand)
{
    const Case& c = GetParam();
    writeFile(temp.folder() / "keys.txt", c.input);
    for (const auto& step : c.setup)
        ASSERT_EQ(runTool(expand(step)).code, Success);
    if (c.prepare)
        c.prepare(temp.folder());
    const std::string before = snapshot(LockStore(temp.path()));
    const auto filesBefore = otherFiles(temp.folder());

    sqlite3* holder = nullptr;
    if (c.storeBusy) {
        ASSERT_EQ(sqlite3_open(temp.path().c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const ToolRun run = runTool(expand(c.args), c.input);
    if (holder) {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }

    EXPECT_EQ(run.code, c.exitCode) << run.err;
    LockStore store(temp.path());
    if (c.exitCode == Success) {
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        if (c.check)
            c.check(run, store);
    } else {
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(snapshot(store), before);
        EXPECT_EQ(otherFiles(temp.folder()), filesBefore);
    }
    EXPECT_FALSE(fs::exists(temp.folder() / "elsewhere"))
        << "a store was created for a command other than init";

    auto keys = keysIn(c.input);
    for (std::string_view key : {store::defaults::classicReadKey, store::defaults::classicReadWriteKey,
                                 store::defaults::ombrixUserKey, store::defaults::ombrixSafeKey1})
        keys.emplace_back(key);
    for (const std::string& key : keys) {
        EXPECT_EQ(run.out.find(key), std::string::npos) << "a key was shown";
        EXPECT_EQ(run.err.find(key), std::string::npos) << "a key was shown";
    }
}

const std::string classicKeys = "read=AB12CDAB12CDAB12\nreadwrite=34EF5634EF5634EF\n";

nlohmann::json json(const ToolRun& run)
{
    return nlohmann::json::parse(run.out);
}

// Locks as export writes them, for import.
nlohmann::json hid(std::int64_t slot, std::int32_t counter, bool attached)
{
    return {{"slot", slot},          {"model", "classic"},     {"interface", "hid"},
            {"attached", attached},  {"serialNumber", "YS-2"}, {"specialId", "SID-2"},
            {"dataPartition", "hi"}, {"counter", counter},     {"timer", 0},
            {"ntUser", 1},           {"ntUserMax", 2},         {"keysSet", {"read"}}};
}

nlohmann::json ombrix(std::int64_t slot)
{
    return {{"slot", slot},        {"model", "ombrix"},      {"interface", nullptr},
            {"attached", true},    {"serialNumber", "OM-9"}, {"specialId", "O9"},
            {"dataPartition", ""}, {"counter", 0},           {"timer", 0},
            {"ntUser", 0},         {"ntUserMax", 10}};
}

std::string exportOf(const std::vector<nlohmann::json>& locks)
{
    return nlohmann::json{{"yelkLockExport", 1}, {"locks", locks}}.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Main, AdminTool,
    testing::Values(
        Case{"InitOnAnExistingStore", {"init"}, "", Success, "already exists; nothing was changed"},
        Case{"InitElsewhere",
             {"init", "--store", "{folder}/other/locks.db"},
             "",
             Success,
             "with 5 default locks",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_TRUE(fs::exists(store.path().parent_path() / "other"));
             }},
        Case{"ListTable",
             {"list"},
             "",
             Success,
             "3     classic  HID        yes       YS-200002  SID-2002    0        0      5/10       "
             "published  "
             "\"Hello from Yelk HID\""},
        Case{"InitEmpty",
             {"init", "--empty", "--store", "{folder}/served/locks.db"},
             "",
             Success,
             "with no lock",
             [](const ToolRun& run, LockStore&) {
                 const auto path = run.out.substr(run.out.find('/'), run.out.find(" with") - run.out.find('/'));
                 EXPECT_TRUE(LockStore(path).locks().empty());
             }},
        Case{"ListMarksLocksThatPublishedKeysOpen",
             {"list"},
             "read=00112233445566778899\nreadwrite=A0B1C2D3E4F5A6B7C8D9\n",
             Success,
             "Published keys are printed with this program",
             [](const ToolRun& run, LockStore&) {
                 EXPECT_NE(run.out.find("5/10       own        \"Hello from Yelk\""), std::string::npos) << run.out;
                 EXPECT_NE(run.out.find("5/10       published  \"Hello from Yelk HID\""), std::string::npos);
                 const auto locks = json(runTool({"list", "--json"}));
                 EXPECT_EQ(locks[0]["publishedKeys"], nlohmann::json::array());
                 EXPECT_EQ(locks[1]["publishedKeys"], nlohmann::json({"read", "readwrite"}));
             },
             {{"set", "1", "--keys-file", "{folder}/keys.txt"}}},
        // Stores kept no key lengths before; keys set then may be short, and are marked.
        Case{"ListMarksKeysSetBeforeLengthsWereKept",
             {"list"},
             "read=00112233445566778899\nreadwrite=A0B1C2D3E4F5A6B7C8D9\n",
             Success,
             "Unchecked keys were set before the store kept key lengths",
             [](const ToolRun& run, LockStore&) {
                 EXPECT_NE(run.out.find("5/10       unchecked  \"Hello from Yelk\""), std::string::npos) << run.out;
                 EXPECT_NE(run.out.find("5/10       own        \"Hello from Yelk HID\""), std::string::npos);
                 const auto locks = json(runTool({"list", "--json"}));
                 EXPECT_EQ(locks[0]["uncheckedKeys"], nlohmann::json({"readwrite"}));
                 EXPECT_EQ(locks[1]["uncheckedKeys"], nlohmann::json::array());
                 const ToolRun show = runTool({"show", "1"});
                 EXPECT_NE(show.out.find("Unchecked keys:  readwrite. Unchecked keys were set before"),
                           std::string::npos)
                     << show.out;
             },
             {{"set", "1", "--keys-file", "{folder}/keys.txt"},
              {"set", "2", "--keys-file", "{folder}/keys.txt"}},
             false,
             [](const fs::path& folder) {
                 test::setEarlierKey(folder / "locks.db", 1, KeyRole::ReadWrite, "ABCD");
             }},
        // Keys of a salt of their own: a lock server cannot slow or log guesses at them.
        Case{"ListNamesLocksWithKeysOfAnEarlierSalt",
             {"list"},
             "",
             Success,
             "Lock 2 has keys of an earlier salt (readwrite): a lock server cannot tell guesses at them from "
             "honest "
             "logins, so it neither slows nor logs them; give it its own with \"yelk-lockadmin set 2 "
             "--keys-file -\".",
             [](const ToolRun& run, LockStore&) {
                 EXPECT_EQ(run.out.find("Lock 1 has keys of an earlier salt"), std::string::npos) << run.out;
                 const auto locks = json(runTool({"list", "--json"}));
                 EXPECT_EQ(locks[0]["earlierSaltKeys"], nlohmann::json::array());
                 EXPECT_EQ(locks[1]["earlierSaltKeys"], nlohmann::json({"readwrite"}));
                 const ToolRun show = runTool({"show", "2"});
                 EXPECT_NE(show.out.find("Earlier salt:    readwrite. Lock 2 has keys of an earlier salt"),
                           std::string::npos)
                     << show.out;
             },
             {},
             false,
             [](const fs::path& folder) {
                 test::setEarlierKey(folder / "locks.db", 2, KeyRole::ReadWrite, "A7");
             }},
        Case{"ListJson",
             {"list", "--json"},
             "",
             Success,
             "[",
             [](const ToolRun& run, LockStore&) {
                 const auto locks = json(run);
                 ASSERT_EQ(locks.size(), 5u);
                 EXPECT_EQ(locks[1]["interface"], "hid");
                 EXPECT_EQ(locks[3]["model"], "ombrix");
                 EXPECT_TRUE(locks[3]["interface"].is_null());
                 EXPECT_EQ(locks[0]["keysSet"], nlohmann::json({"read", "readwrite"}));
             }},
        Case{
            "StoreOptionAfterTheCommand", {"list", "--store", "{folder}/locks.db"}, "", Success, "YS-100001"},
        Case{"Show", {"show", "2"}, "", Success, "Serial number:   YS-200001\nSpecial ID:      SID-2001\n"},
        Case{"ShowJson",
             {"show", "4", "--json"},
             "",
             Success,
             "OSID-3001",
             [](const ToolRun& run, LockStore&) {
                 EXPECT_EQ(json(run)["keysSet"], nlohmann::json({"user", "safe1", "safe2"}));
                 EXPECT_EQ(json(run)["publishedKeys"], nlohmann::json({"user", "safe1", "safe2"}));
                 EXPECT_EQ(json(run)["ntUserMax"], 10);
             }},
        Case{"ShowMarksPublishedKeys",
             {"show", "1"},
             "",
             Success,
             "Published keys:  read, readwrite. Published keys are printed with this program, so anyone may "
             "open the lock with them: give it its own with \"yelk-lockadmin set 1 --keys-file -\".\n"},
        Case{"AddSecondStandardLockDetached",
             {"add", "--model", "classic", "--serial", "YS-100002", "--special-id", "SID-1002", "--data",
              "Grüße", "--counter", "-3", "--nt-user", "2", "--nt-user-max", "4", "--detached"},
             classicKeys,
             Success,
             "Added lock 6: classic standard, serial YS-100002, detached.",
             [](const ToolRun&, LockStore& store) {
                 const auto lock = store.lock(6);
                 ASSERT_TRUE(lock);
                 EXPECT_FALSE(lock->attached);
                 EXPECT_EQ(lock->dataPartition, "Grüße");
                 EXPECT_EQ(lock->counter, -3);
                 EXPECT_EQ(lock->ntUser, 2);
                 EXPECT_EQ(store.matchKey(6, "34EF5634EF5634EF", classicRoles), KeyRole::ReadWrite);
             }},
        Case{"AddOmbrixFromKeysFile",
             {"add", "--model", "Ombrix", "--serial", "OM-300003", "--special-id", "OSID-3003", "--keys-file",
              "{folder}/keys.txt"},
             "# second-model keys\nuser = "
             "0A0B0A0B0A0B0A0B\n\nsafe1=0C0D0C0D0C0D0C0D\r\nsafe2=0E0F0E0F0E0F0E0F\n",
             Success,
             "Added lock 6: ombrix, serial OM-300003, attached.",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.lock(6)->ntUserMax, 10);
                 EXPECT_EQ(store.matchKey(6, "0E0F0E0F0E0F0E0F", ombrixRoles), KeyRole::Safe2);
                 EXPECT_EQ(store.matchKey(6, "0A0B0A0B0A0B0A0B", ombrixRoles), KeyRole::User);
             }},
        Case{"Unplug",
             {"unplug", "1"},
             "",
             Success,
             "Lock 1 is unplugged",
             [](const ToolRun&, LockStore& store) { EXPECT_FALSE(store.lock(1)->attached); }},
        Case{"Plug",
             {"plug", "2"},
             "",
             Success,
             "Lock 2 is plugged in",
             [](const ToolRun&, LockStore& store) { EXPECT_TRUE(store.lock(2)->attached); },
             {{"unplug", "2"}}},
        Case{"Remove",
             {"remove", "3"},
             "",
             Success,
             "Removed lock 3.",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_FALSE(store.lock(3));
                 EXPECT_EQ(store.locks().size(), 4u);
             }},
        Case{"SetCells",
             {"set", "1", "--counter", "7", "--data", "neu", "--nt-user-max", "20"},
             "",
             Success,
             "Updated lock 1.",
             [](const ToolRun&, LockStore& store) {
                 const auto lock = *store.lock(1);
                 EXPECT_EQ(lock.counter, 7);
                 EXPECT_EQ(lock.dataPartition, "neu");
                 EXPECT_EQ(lock.ntUserMax, 20);
                 EXPECT_EQ(lock.ntUser, 5);
                 EXPECT_EQ(lock.serialNumber, "YS-100001");
             }},
        Case{"SetKeyFromStandardInput",
             {"set", "2", "--keys-file", "-"},
             "readwrite=FACEFACEFACEFACE\n",
             Success,
             "Updated lock 2.",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.matchKey(2, "FACEFACEFACEFACE", classicRoles), KeyRole::ReadWrite);
                 EXPECT_FALSE(store.matchKey(2, store::defaults::classicReadWriteKey, classicRoles));
                 EXPECT_EQ(store.matchKey(2, store::defaults::classicReadKey, classicRoles), KeyRole::Read);
             }},
        Case{"Backup",
             {"backup", "{folder}/copy.db"},
             "",
             Success,
             "Wrote a backup of",
             [](const ToolRun&, LockStore& store) {
                 const fs::path copy = store.path().parent_path() / "copy.db";
                 EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
                 EXPECT_EQ(snapshot(LockStore(copy, LockStore::Open::MustExist)), snapshot(store));
                 EXPECT_EQ(otherFiles(store.path().parent_path()).size(), 2u) << "a temporary file was left";
             }},
        Case{"BackupReplacingWithForce",
             {"backup", "{folder}/copy.db", "--force"},
             "",
             Success,
             "Wrote a backup of",
             [](const ToolRun&, LockStore& store) {
                 const LockStore copy(store.path().parent_path() / "copy.db", LockStore::Open::MustExist);
                 EXPECT_EQ(copy.lock(1)->counter, 42);
             },
             {{"backup", "{folder}/copy.db"}, {"set", "1", "--counter", "42"}}},
        Case{"Restore",
             {"restore", "{folder}/copy.db", "--admin-socket", "{folder}/none.sock"},
             classicKeys,
             Success,
             ":\n  lock 1: data partition \"after\" → \"Hello from Yelk\", counter 42 → 0\n"
             "  lock 3: keys replaced\n"
             "  lock 6: removed (classic standard, serial YS-9)\n"
             "  lock 2: added (classic HID, serial YS-200001)\n"
             "  2 locks unchanged\n"
             "Seats in use: not known: Cannot reach the lock server's admin socket",
             [](const ToolRun& run, LockStore& store) {
                 EXPECT_NE(run.out.find("The store now holds the 5 locks of the backup.\n"),
                           std::string::npos);
                 EXPECT_EQ(snapshot(store), snapshot(LockStore(store.path().parent_path() / "copy.db")));
                 EXPECT_EQ(store.addLock(*store.lock(1), {}), 7) << "slot 6 was given out again";
             },
             {{"backup", "{folder}/copy.db"},
              {"set", "1", "--counter", "42", "--data", "after"},
              {"remove", "2"},
              {"set", "3", "--keys-file", "{folder}/keys.txt"},
              {"add", "--model", "classic", "--serial", "YS-9", "--special-id", "S9", "--keys-file",
               "{folder}/keys.txt"}}},
        Case{"RestoreDryRun",
             {"restore", "{folder}/copy.db", "--dry-run", "--admin-socket", "{folder}/none.sock"},
             "",
             Success,
             "would change:\n  lock 1: counter 42 → 0\n  4 locks unchanged\n",
             [](const ToolRun& run, LockStore& store) {
                 EXPECT_NE(run.out.find("Dry run: nothing was changed.\n"), std::string::npos);
                 EXPECT_EQ(store.lock(1)->counter, 42);
             },
             {{"backup", "{folder}/copy.db"}, {"set", "1", "--counter", "42"}}},
        Case{"ImportUpdatesAndAdds",
             {"import", "{folder}/locks.json"},
             "user=0A1B2C3D4E0A1B2C\nsafe1=5F6A7B8C9D5F6A7B\nsafe2=AEBFC0D1E2AEBFC0\n",
             Success,
             "Updated lock 2.\nAdded lock 6 (slot 9 in",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.lock(2)->counter, 12);
                 EXPECT_FALSE(store.lock(2)->attached);
                 EXPECT_EQ(store.lock(6)->serialNumber, "OM-9");
                 EXPECT_EQ(store.matchKey(6, "AEBFC0D1E2AEBFC0", ombrixRoles), KeyRole::Safe2);
             },
             {},
             false,
             [](const fs::path& folder) {
                 writeFile(folder / "locks.json", exportOf({hid(2, 12, false), ombrix(9)}));
             }},
        Case{"HelpOnTheTool", {"--help"}, "", Success, "unplug"},
        Case{"HelpOnACommand", {"add", "--help"}, "", Success, "--keys-file"},
        Case{"Version", {"--version"}, "", Success, "yelk-lockadmin " YELK_VERSION "\n"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Errors, AdminTool,
    testing::Values(
        Case{"ShowUnknownSlot", {"show", "9"}, "", Failure, "There is no lock in slot 9"},
        Case{"UnplugUnknownSlot", {"unplug", "9"}, "", Failure, "There is no lock in slot 9"},
        Case{"RemoveUnknownSlot", {"remove", "0"}, "", Failure, "There is no lock in slot 0"},
        Case{"SetUnknownSlot", {"set", "9", "--counter", "1"}, "", Failure, "There is no lock in slot 9"},
        Case{"TextOverCapacity",
             {"set", "1", "--counter", "5", "--data", std::string(257, 'x')},
             "",
             Failure,
             "The data partition holds at most 256 characters; the text has 257"},
        Case{"NetworkUsersAboveMaximum",
             {"set", "1", "--nt-user", "11"},
             "",
             Failure,
             "between 0 and the lock's maximum, 10; it was 11"},
        Case{"MaximumBelowNetworkUsers",
             {"set", "1", "--nt-user-max", "4"},
             "",
             Failure,
             "between 0 and the lock's maximum, 4; it was 5"},
        Case{"CounterBeyond32Bits",
             {"set", "1", "--counter", "2147483648"},
             "",
             UsageError,
             "not a whole number from -2147483648 to 2147483647"},
        Case{"CounterNotANumber", {"set", "1", "--counter", "0x10"}, "", UsageError, "not a whole number"},
        Case{"NothingToSet", {"set", "1"}, "", Failure, "Nothing to change"},
        Case{"SetKeyOfTheOtherModel",
             {"set", "1", "--counter", "1", "--keys-file", "-"},
             "user=AB12AB12AB12AB12\n",
             Failure,
             "A classic lock has no user key"},
        Case{"KeyNotHex",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB12AB12AB12AB12\nreadwrite=12XY34\n",
             Failure,
             "standard input, line 2: the readwrite key must be 16 to 64 hexadecimal digits"},
        Case{"KeyTooShortToBeSafe",
             {"set", "1", "--keys-file", "-"},
             "readwrite=0123456789ABCDE\n",
             Failure,
             "standard input, line 1: the readwrite key must be 16 to 64 hexadecimal digits"},
        Case{"KeyLineWithoutRole",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "AB12CDAB12CDAB12\n",
             Failure,
             "standard input, line 1: expected role=KEY"},
        Case{"UnknownRole",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "reed=AB12CDAB12CDAB12\n",
             Failure,
             "line 1: unknown key role"},
        Case{"KeyGivenTwice",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB01AB01AB01AB01\nreadwrite=CD02CD02CD02CD02\nread=EF03EF03EF03EF03\n",
             Failure,
             "line 3: the read key is given more than once"},
        Case{"AddMissingAKey",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB12AB12AB12AB12\n",
             Failure,
             "missing: readwrite"},
        Case{"AddWithoutKeys",
             {"add", "--model", "ombrix", "--serial", "S", "--special-id", "I"},
             "",
             Failure,
             "Found no role=KEY lines in standard input"},
        Case{"AddOmbrixWithHid",
             {"add", "--model", "ombrix", "--interface", "hid", "--serial", "S", "--special-id", "I"},
             "user=1A1A1A1A1A1A1A1A\nsafe1=2B2B2B2B2B2B2B2B\nsafe2=3C3C3C3C3C3C3C3C\n",
             Failure,
             "Only classic locks have an HID interface"},
        Case{"AddUnknownModel",
             {"add", "--model", "diamond", "--serial", "S", "--special-id", "I"},
             classicKeys,
             Failure,
             "Unknown model \"diamond\""},
        Case{"AddWithoutSerial",
             {"add", "--model", "classic", "--special-id", "I"},
             classicKeys,
             UsageError,
             "--serial is required"},
        Case{"KeysFileMissing",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I", "--keys-file",
              "{folder}/none.txt"},
             "",
             Failure,
             "Cannot open the keys file"},
        Case{"ListMissingStore",
             {"list", "--store", "{folder}/elsewhere/locks.db"},
             "",
             Failure,
             "There is no lock store at"},
        Case{"AddToMissingStore",
             {"--store", "{folder}/elsewhere/locks.db", "add", "--model", "classic", "--serial", "S",
              "--special-id", "I"},
             classicKeys,
             Failure,
             "There is no lock store at"},
        Case{"BusyStore", {"unplug", "1"}, "", Failure, "is busy", nullptr, {}, true},
        Case{"BackupOntoAnExistingFile",
             {"backup", "{folder}/copy.db"},
             "",
             Failure,
             "There is already a file at",
             nullptr,
             {},
             false,
             [](const fs::path& folder) { writeFile(folder / "copy.db", "precious"); }},
        Case{"BackupOntoTheStore",
             {"backup", "{folder}/locks.db", "--force"},
             "",
             Failure,
             "is a file of the lock store itself"},
        Case{"BackupOntoTheStoresLog",
             {"backup", "{folder}/locks.db-wal", "--force"},
             "",
             Failure,
             "is a file of the lock store itself"},
        Case{"BackupIntoAMissingFolder",
             {"backup", "{folder}/none/copy.db"},
             "",
             Failure,
             "Cannot write the backup"},
        Case{"RestoreNotALockStore",
             {"restore", "{folder}/other.db"},
             "",
             Failure,
             "other.db is not a lock store",
             nullptr,
             {},
             false,
             [](const fs::path& folder) {
                 runSql(folder / "other.db", "CREATE TABLE notes (text); INSERT INTO notes VALUES ('x')");
             }},
        Case{"RestoreNotADatabase",
             {"restore", "{folder}/junk.db"},
             "",
             Failure,
             "junk.db: file is not a database",
             nullptr,
             {},
             false,
             [](const fs::path& folder) { writeFile(folder / "junk.db", std::string(5000, 'Z')); }},
        Case{"RestoreNewerFormat",
             {"restore", "{folder}/copy.db"},
             "",
             Failure,
             "copy.db has format 3; this program reads format 2",
             nullptr,
             {{"backup", "{folder}/copy.db"}},
             false,
             [](const fs::path& folder) { runSql(folder / "copy.db", "PRAGMA user_version = 3"); }},
        Case{"RestoreFormat1Copy",
             {"restore", "{folder}/copy.db"},
             "",
             Success,
             "",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.lock(1).value().counter, 0);
                 EXPECT_EQ(store.matchKey(1, store::defaults::classicReadWriteKey, locks::rolesOf(locks::Model::Classic)),
                           KeyRole::ReadWrite);
                 EXPECT_FALSE(store.keyDigits(1, KeyRole::ReadWrite)) << "format 1 kept no lengths";
             },
             {{"backup", "{folder}/copy.db"}, {"set", "1", "--counter", "42"}},
             false,
             [](const fs::path& folder) { test::makeFormat1(folder / "copy.db"); }},
        Case{"RestoreTruncatedCopy",
             {"restore", "{folder}/copy.db"},
             "",
             Failure,
             "copy.db: database disk image is malformed",
             nullptr,
             {{"backup", "{folder}/copy.db"}},
             false,
             [](const fs::path& folder) {
                 fs::resize_file(folder / "copy.db", fs::file_size(folder / "copy.db") / 2);
             }},
        Case{"RestoreMissingFile", {"restore", "{folder}/none.db"}, "", Failure, "There is no backup"},
        Case{"RestoreFromTheStoreItself",
             {"restore", "{folder}/locks.db"},
             "",
             Failure,
             "is this lock store itself"},
        Case{"ImportNotAnExport",
             {"import", "{folder}/locks.json"},
             "",
             Failure,
             "is not an export of yelk-lockadmin",
             nullptr,
             {},
             false,
             [](const fs::path& folder) { writeFile(folder / "locks.json", "[1, 2]"); }},
        Case{"ImportOtherKindInASlot",
             {"import", "{folder}/locks.json"},
             "",
             Failure,
             "Slot 4 holds a lock of kind ombrix, not classic HID",
             nullptr,
             {},
             false,
             [](const fs::path& folder) {
                 writeFile(folder / "locks.json", exportOf({hid(2, 12, false), hid(4, 1, true)}));
             }},
        Case{"ImportNewLockWithoutKeys",
             {"import", "{folder}/locks.json"},
             "",
             Failure,
             "Found no role=KEY lines in standard input",
             nullptr,
             {},
             false,
             [](const fs::path& folder) {
                 writeFile(folder / "locks.json", exportOf({hid(2, 12, false), ombrix(9)}));
             }},
        Case{"ImportCounterNotANumber",
             {"import", "{folder}/locks.json"},
             "",
             Failure,
             "locks.json, lock 1: \"counter\" must be a whole number",
             nullptr,
             {},
             false,
             [](const fs::path& folder) {
                 auto lock = hid(2, 12, false);
                 lock["counter"] = "12";
                 writeFile(folder / "locks.json", exportOf({lock}));
             }},
        Case{"NoCommand", {}, "", UsageError, "A subcommand is required"},
        Case{"UnknownCommand", {"frobnicate"}, "", UsageError, "frobnicate"}),
    [](const auto& info) { return info.param.name; });

TEST(AdminToolExport, ImportReproducesTheCellsInAnotherStore)
{
    test::TempStore temp;
    const std::string ombrixKeys = "user=0A1B2C3D4E0A1B2C\nsafe1=5F6A7B8C9D5F6A7B\nsafe2=AEBFC0D1E2AEBFC0\n";
    ASSERT_EQ(runTool({"init"}).code, Success);
    ASSERT_EQ(runTool({"set", "1", "--counter", "-5", "--timer", "9", "--data", "Grüße\n\"zitiert\"",
                       "--nt-user", "0", "--nt-user-max", "3"})
                  .code,
              Success);
    ASSERT_EQ(runTool({"unplug", "3"}).code, Success);
    ASSERT_EQ(runTool({"remove", "2"}).code, Success);
    ASSERT_EQ(runTool({"add", "--model", "ombrix", "--serial", "OM-9", "--special-id", "O9", "--detached"},
                      ombrixKeys)
                  .code,
              Success);
    const ToolRun exported = runTool({"export"});
    ASSERT_EQ(exported.code, Success) << exported.err;
    for (const std::string& key : keysIn(ombrixKeys))
        EXPECT_EQ(exported.out.find(key), std::string::npos) << "a key was exported";
    const auto document = nlohmann::json::parse(exported.out);
    for (const auto& lock : document["locks"])
        EXPECT_FALSE(lock.contains("salt") || lock.contains("storedKey")) << "a verifier was exported";
    writeFile(temp.folder() / "locks.json", exported.out);

    const std::string other = (temp.folder() / "other" / "locks.db").string();
    ASSERT_EQ(runTool({"init", "--store", other}).code, Success);
    const ToolRun imported =
        runTool({"import", "--store", other, (temp.folder() / "locks.json").string()}, ombrixKeys);
    ASSERT_EQ(imported.code, Success) << imported.err;
    EXPECT_NE(imported.out.find("Added lock 6."), std::string::npos) << imported.out;
    const LockStore source(temp.path());
    const LockStore copy(other);
    for (const locks::Lock& lock : source.locks())
        EXPECT_EQ(copy.lock(lock.slot), lock);
    EXPECT_EQ(copy.matchKey(6, "5F6A7B8C9D5F6A7B", ombrixRoles), KeyRole::Safe1);

    // Imported back where it came from, it changes nothing.
    const std::string before = snapshot(source);
    ASSERT_EQ(runTool({"import", (temp.folder() / "locks.json").string()}).code, Success);
    EXPECT_EQ(snapshot(source), before);
}

TEST(AdminToolKeys, NeverReachTheStoreInClear)
{
    test::TempStore temp;
    const std::string added = "0123456789ABCDEF0123";
    const std::string replaced = "FEDCBA98765432100123";
    ASSERT_EQ(runTool({"init"}).code, Success);
    ASSERT_EQ(runTool({"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
                      "read=" + added + "\nreadwrite=" + added + "AA\n")
                  .code,
              Success);
    ASSERT_EQ(runTool({"set", "6", "--keys-file", "-"}, "read=" + replaced + "\n").code, Success);
    std::vector<std::ifstream> storeFiles;
    {
        const LockStore store(temp.path());
        ASSERT_EQ(store.matchKey(6, replaced, classicRoles), KeyRole::Read);
        const std::string bytes =
            filesIn(temp.folder(), storeFiles); // database and write-ahead log while open
        for (const std::string& key : {added, replaced, std::string(store::defaults::classicReadKey),
                                       std::string(store::defaults::ombrixSafeKey2)})
            EXPECT_EQ(bytes.find(key), std::string::npos) << "key in clear";
    }
    const std::string bytes = filesIn(temp.folder(), storeFiles);
    EXPECT_EQ(bytes.find(added), std::string::npos);
    EXPECT_EQ(bytes.find(replaced), std::string::npos);
}

} // namespace
} // namespace yelk::admin

#include "admin/AdminTool.h"
#include "store/LockStore.h"

#include "TempStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace yelk::admin {
namespace {

namespace fs = std::filesystem;
using store::KeyRole;
using store::LockStore;

constexpr store::KeyRole classicRoles[] = {KeyRole::Read, KeyRole::ReadWrite};
constexpr store::KeyRole ombrixRoles[] = {KeyRole::User, KeyRole::Safe1, KeyRole::Safe2};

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
    for (const store::Lock& lock : store.locks()) {
        text << lock.slot << '|' << int(lock.model) << '|' << int(lock.interface) << '|' << lock.attached
             << '|' << lock.serialNumber << '|' << lock.specialId << '|' << lock.dataPartition << '|'
             << lock.counter << '|' << lock.timer << '|' << lock.ntUser << '|' << lock.ntUserMax << '\n';
        for (KeyRole role : store::rolesOf(lock.model)) {
            if (const auto verifier = store.verifier(lock.slot, role))
                text << store::roleName(role) << ':'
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
    for (const auto& step : c.setup)
        ASSERT_EQ(runTool(expand(step)).code, Success);
    std::ofstream(temp.folder() / "keys.txt") << c.input;
    const std::string before = snapshot(LockStore(temp.path()));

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

const std::string classicKeys = "read=AB12CD\nreadwrite=34EF56\n";

nlohmann::json json(const ToolRun& run)
{
    return nlohmann::json::parse(run.out);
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
             "\"Hello from Yelk HID\""},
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
                 EXPECT_EQ(json(run)["ntUserMax"], 10);
             }},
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
                 EXPECT_EQ(store.matchKey(6, "34EF56", classicRoles), KeyRole::ReadWrite);
             }},
        Case{"AddOmbrixFromKeysFile",
             {"add", "--model", "Ombrix", "--serial", "OM-300003", "--special-id", "OSID-3003", "--keys-file",
              "{folder}/keys.txt"},
             "# second-model keys\nuser = 0A0B\n\nsafe1=0C0D\r\nsafe2=0E0F\n",
             Success,
             "Added lock 6: ombrix, serial OM-300003, attached.",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.lock(6)->ntUserMax, 10);
                 EXPECT_EQ(store.matchKey(6, "0E0F", ombrixRoles), KeyRole::Safe2);
                 EXPECT_EQ(store.matchKey(6, "0A0B", ombrixRoles), KeyRole::User);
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
             "readwrite=FACE\n",
             Success,
             "Updated lock 2.",
             [](const ToolRun&, LockStore& store) {
                 EXPECT_EQ(store.matchKey(2, "FACE", classicRoles), KeyRole::ReadWrite);
                 EXPECT_FALSE(store.matchKey(2, store::defaults::classicReadWriteKey, classicRoles));
                 EXPECT_EQ(store.matchKey(2, store::defaults::classicReadKey, classicRoles), KeyRole::Read);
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
             "user=AB12\n",
             Failure,
             "A classic lock has no user key"},
        Case{"KeyNotHex",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB12\nreadwrite=12XY34\n",
             Failure,
             "standard input, line 2: the readwrite key must be 1 to 64 hexadecimal digits"},
        Case{"KeyLineWithoutRole",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "AB12CD\n",
             Failure,
             "standard input, line 1: expected role=KEY"},
        Case{"UnknownRole",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "reed=AB12CD\n",
             Failure,
             "line 1: unknown key role"},
        Case{"KeyGivenTwice",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB01\nreadwrite=CD02\nread=EF03\n",
             Failure,
             "line 3: the read key is given more than once"},
        Case{"AddMissingAKey",
             {"add", "--model", "classic", "--serial", "S", "--special-id", "I"},
             "read=AB12\n",
             Failure,
             "missing: readwrite"},
        Case{"AddWithoutKeys",
             {"add", "--model", "ombrix", "--serial", "S", "--special-id", "I"},
             "",
             Failure,
             "Found no role=KEY lines in standard input"},
        Case{"AddOmbrixWithHid",
             {"add", "--model", "ombrix", "--interface", "hid", "--serial", "S", "--special-id", "I"},
             "user=1A1A\nsafe1=2B2B\nsafe2=3C3C\n",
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
        Case{"NoCommand", {}, "", UsageError, "A subcommand is required"},
        Case{"UnknownCommand", {"frobnicate"}, "", UsageError, "frobnicate"}),
    [](const auto& info) { return info.param.name; });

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

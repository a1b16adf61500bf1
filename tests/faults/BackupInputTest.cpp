/*
 * Drives the admin tool as a child process on a temporary store, feeding it edited backups and
 * hand-made exports. The fixture makes a store, backs it up and then changes lock 1, so the two
 * differ before a test starts. Refusal tests go through one check that takes the store's rows and
 * the neighbouring files' bytes, runs the command, and compares both afterwards. The remaining
 * tests cover a restore that succeeds and the escaping of control characters in what the tool
 * prints.
 */
#include "StorePrograms.h"

#include "store/LockStore.h"

#include "FileText.h"
#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sys/wait.h>

// Backups and exports are files from elsewhere: restore and import take from them only what the store
// would take from add, refuse the rest naming the table, slot and field, and change nothing then,
// neither the store nor the backup.
namespace yelk::test {
namespace {

using yelk::test::PrintTo;

namespace fs = std::filesystem;
using store::LockStore;

void writeFile(const fs::path& path, const std::string& text)
{
    // The unnamed stream is closed at the end of this statement, so the whole text is in the file
    // before a program started next can read it.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs yelk-lockadmin to its end; its exit status and what it wrote to standard error.
ProgramRun adminError(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{YELK_LOCKADMIN_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess tool(command, ChildProcess::Capture::Error);
    const int status = tool.finish();
    // A tool ended by a signal gives -1, which no caller can mistake for the exit status 1 of a
    // proper refusal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tool.captured()};
}

// Runs SQL on a database file through its own connection, check constraints off, as someone editing a
// backup by hand would.
void editDatabase(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string script = "PRAGMA ignore_check_constraints = ON; " + sql;
    // The error text belongs to the connection, so it has to be read before the close below.
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Every row of the store's tables, values with their types, the slot sequence included: what a refused
// command must leave as it was. Read through SQLite while no other connection of this process is open.
std::string rowsOf(const fs::path& store)
{
    sqlite3* db = nullptr;
    std::string rows;
    // Opened without the create flag, so a store that has vanished is reported as "cannot open"
    // and not replaced by a new empty database. SQLite usually hands back a connection even when
    // opening fails, hence the close on that path too.
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    // The two ordered queries make the text independent of the order in which SQLite happens to
    // keep the rows, so only a real change alters it.
    for (const char* sql : {"SELECT * FROM locks ORDER BY slot",
                            "SELECT * FROM lock_keys ORDER BY slot, role", "SELECT * FROM sqlite_sequence"}) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // The type goes in front so that equal-looking values differ: the integer 1 gives
                // "1:1|" and the text 1 gives "3:1|". It must be asked for before the blob call,
                // which may convert the value and leave the type undefined.
                rows += std::to_string(sqlite3_column_type(statement, column)) + ':';
                // SQLite returns a null pointer for NULL and for a blob of no bytes, so the append
                // below falls back to an empty string. The two still differ by their type number.
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
                rows.append(bytes ? bytes : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
                rows += '|';
            }
            rows += '\n';
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The folder's files and their bytes, the store's own aside.
std::map<std::string, std::string> otherFiles(const fs::path& folder)
{
    // A directory is listed in no fixed order; the map sorts by name, so two snapshots are equal
    // exactly when the same files hold the same bytes. A file added or removed shows as well.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The prefix also covers what SQLite keeps beside the store, such as locks.db-wal. An
        // import file called locks.json does not match it and is therefore watched.
        if (!name.starts_with("locks.db"))
            files[name] = contentsOf(entry.path());
    }
    return files;
}

// A store whose lock 1 has changed since its backup: a restore taken wrongly would show.
class BackupInput : public testing::Test
{
protected:
    void SetUp() override
    {
        // The unnamed store is created and closed within this statement, so its connection is gone
        // before the admin tool opens the same file.
        LockStore(m_temp.path()); // the default locks
        // The backup must come before the counter is set: it keeps lock 1 at counter 0 while the
        // store moves on to 42.
        ASSERT_EQ(runAdmin({"backup", backup().string()}).status, 0);
        ASSERT_EQ(runAdmin({"set", "1", "--counter", "42"}).status, 0);
    }

    // Kept in the store's own folder, so the snapshot of neighbouring files covers the backup and
    // whatever a command might leave next to it.
    fs::path backup() const { return m_temp.folder() / "backup.db"; }
    // No test here creates this socket, so a restore given this path finds no server behind it.
    fs::path noServer() const { return m_temp.folder() / "no-server.sock"; }

    // Runs the command, which must fail naming what, and checks that nothing changed.
    void expectRefusedChangingNothing(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& what)
    {
        // Both snapshots are taken afresh on each call, so a test can call this repeatedly and
        // every run is judged against the state just before it.
        const std::string rows = rowsOf(m_temp.path());
        const auto files = otherFiles(m_temp.folder());
        const ProgramRun run = adminError(arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        // The parts are looked for one by one, so a message can be checked around a piece that
        // varies from run to run, such as the temporary folder's path.
        for (const std::string& part : what)
            EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
        EXPECT_EQ(rowsOf(m_temp.path()), rows) << "the store changed";
        EXPECT_EQ(otherFiles(m_temp.folder()), files) << "the backup or a file beside it changed";
    }

    TempStore m_temp;
};

// One way to spoil a backup. The location is matched as a part of the message, so it may stop
// short where the rest of the wording does not matter.
struct BackupCase
{
    std::string name;
    std::string edit;     // SQL run on the backup
    std::string location; // where the refusal must say the fault is
};

// The store and backup come from the fixture's setup, which runs anew for each case, so one case's
// edit cannot reach the next.
class BadBackup : public BackupInput, public testing::WithParamInterface<BackupCase>
{
};

TEST_P(BadBackup, IsRefusedNamingTheRowAndChangesNothing)
{
    const BackupCase& c = GetParam();
    editDatabase(backup(), c.edit);
    // A dry run has to refuse just as the real restore does. Both runs use the same edited backup,
    // which the first must leave untouched for the second to mean anything.
    for (const bool dryRun : {true, false}) {
        std::vector<std::string> arguments{"restore", backup().string(), "--admin-socket",
                                           noServer().string()};
        if (dryRun)
            arguments.push_back("--dry-run");
        expectRefusedChangingNothing(arguments, {"backup.db cannot be restored: ", c.location});
    }
}

// Each case breaks one rule for a row. 4294967301 is 2^32 + 5, which cut to 32 bits would pass as
// an ordinary 5. The long texts are built inside SQL: hex(zeroblob(257)) is 514 zeros, and
// replacing each "00" by "d" leaves 257 characters, one over the limit of 256. The byte FF occurs
// in no valid UTF-8. Slot 9223372036854775807 is the largest SQLite can hold, leaving no next one.
// SlotTwice rebuilds the table first because CREATE TABLE AS copies no primary key, which would
// otherwise stop the duplicate.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadBackup,
    testing::Values(
        BackupCase{
            "CounterBeyond32Bits", "UPDATE locks SET counter = 4294967301 WHERE slot = 2",
            "table locks, slot 2, column counter: holds 4294967301, where a whole number from -2147483648"},
        BackupCase{"CounterAsText", "UPDATE locks SET counter = 'many' WHERE slot = 2",
                   "table locks, slot 2, column counter: holds text \"many\""},
        BackupCase{"TimerAsBlob", "UPDATE locks SET timer = x'0102' WHERE slot = 3",
                   "table locks, slot 3, column timer: holds a blob of 2 bytes"},
        BackupCase{"NetworkUsersAsReal", "UPDATE locks SET nt_user = 2.5 WHERE slot = 4",
                   "table locks, slot 4, column nt_user: holds the real number 2.5"},
        BackupCase{"NetworkUsersBeyond32Bits", "UPDATE locks SET nt_user_max = 4294967301 WHERE slot = 4",
                   "table locks, slot 4, column nt_user_max"},
        BackupCase{"NetworkUsersAboveMaximum", "UPDATE locks SET nt_user = 11 WHERE slot = 5",
                   "table locks, slot 5, column nt_user: The number of network users must be between 0"},
        BackupCase{"AttachedTwo", "UPDATE locks SET attached = 2 WHERE slot = 1",
                   "table locks, slot 1, column attached"},
        BackupCase{"ModelUnknown", "UPDATE locks SET model = 'diamond' WHERE slot = 1",
                   "table locks, slot 1, column model"},
        BackupCase{"OmbrixWithHid", "UPDATE locks SET interface = 'hid' WHERE slot = 4",
                   "table locks, slot 4, column interface: Only classic locks have an HID interface"},
        BackupCase{"SlotNegative", "UPDATE locks SET slot = -3 WHERE slot = 5",
                   "table locks, slot -3, column slot: holds -3"},
        BackupCase{"SlotLeavingNoneForAdd", "UPDATE locks SET slot = 9223372036854775807 WHERE slot = 5",
                   "column slot: holds 9223372036854775807"},
        BackupCase{"SequenceLeavingNoSlotForAdd",
                   "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'locks'",
                   "table sqlite_sequence, row locks, column seq: holds 9223372036854775807"},
        BackupCase{
            "SerialNumberTenMegabytes",
            "UPDATE locks SET serial_number = replace(hex(zeroblob(10000000)), '00', 'x') WHERE slot = 2",
            "table locks, slot 2, column serial_number: The serial number holds at most 64 characters; "
            "it has 10000000"},
        BackupCase{"SerialNumberAsBlob", "UPDATE locks SET serial_number = x'5953' WHERE slot = 2",
                   "table locks, slot 2, column serial_number: holds a blob of 2 bytes, where text belongs"},
        BackupCase{"SerialNumberNotUtf8",
                   "UPDATE locks SET serial_number = CAST(x'59FF' AS TEXT) WHERE slot = 2",
                   "table locks, slot 2, column serial_number: The serial number is not valid UTF-8 text"},
        BackupCase{"DataPartitionOverCapacity",
                   "UPDATE locks SET data_partition = replace(hex(zeroblob(257)), '00', 'd') WHERE slot = 3",
                   "table locks, slot 3, column data_partition: The data partition holds at most 256"},
        BackupCase{"SaltOfOneMegabyte",
                   "UPDATE lock_keys SET salt = zeroblob(1048576) WHERE slot = 1 AND role = 'read'",
                   "table lock_keys, slot 1, column salt: A key's salt is 16 to 64 bytes; it was 1048576"},
        BackupCase{"SaltAsText", "UPDATE lock_keys SET salt = 'pepper' WHERE slot = 2 AND role = 'read'",
                   "table lock_keys, slot 2, column salt: holds text \"pepper\""},
        BackupCase{
            "IterationsTwoToThe62", "UPDATE lock_keys SET iterations = 4611686018427387904 WHERE slot = 3",
            "table lock_keys, slot 3, column iterations: holds 4611686018427387904, where a whole number "
            "from 4096 to 100000"},
        BackupCase{
            "VerifierOfThreeBytes", "UPDATE lock_keys SET stored_key = x'010203' WHERE slot = 4",
            "table lock_keys, slot 4, column stored_key: holds a blob of 3 bytes, where a blob of 32 bytes"},
        BackupCase{"ServerKeyAsText", "UPDATE lock_keys SET server_key = 'key' WHERE slot = 5",
                   "table lock_keys, slot 5, column server_key"},
        BackupCase{"KeyDigitsTooFew", "UPDATE lock_keys SET key_digits = 3 WHERE slot = 1",
                   "table lock_keys, slot 1, column key_digits: holds 3"},
        BackupCase{"KeyOfTheOtherModel",
                   "UPDATE lock_keys SET role = 'user' WHERE slot = 1 AND role = 'read'",
                   "table lock_keys, slot 1, role user: a classic lock has no such key"},
        BackupCase{
            "KeyOfNoLock",
            "INSERT INTO lock_keys SELECT 99, role, salt, iterations, stored_key, server_key, key_digits "
            "FROM lock_keys WHERE slot = 1",
            "table lock_keys, slot 99, role read: the backup has no lock in that slot"},
        BackupCase{"SlotTwice",
                   "CREATE TABLE copy AS SELECT * FROM locks; DROP TABLE locks; "
                   "ALTER TABLE copy RENAME TO locks; INSERT INTO locks SELECT * FROM locks WHERE slot = 2",
                   "table locks, slot 2: the slot appears twice"}),
    [](const auto& info) { return info.param.name; });

// Here the layout is wrong while the rows left are good. A view would answer the same SELECT as
// the table it hides, so the tool has to look at what kind of object carries the name.
INSTANTIATE_TEST_SUITE_P(
    Schema, BadBackup,
    testing::Values(
        BackupCase{
            "KeysAsAView",
            "ALTER TABLE lock_keys RENAME TO hidden_keys; CREATE VIEW lock_keys AS SELECT * FROM hidden_keys",
            "lock_keys is a view, not a table"},
        BackupCase{
            "LocksAsAView",
            "ALTER TABLE locks RENAME TO hidden_locks; CREATE VIEW locks AS SELECT * FROM hidden_locks",
            "locks is a view, not a table"},
        BackupCase{"ColumnMissing", "ALTER TABLE locks DROP COLUMN timer", "table locks has no column timer"},
        BackupCase{"KeyColumnMissing", "ALTER TABLE lock_keys DROP COLUMN key_digits",
                   "table lock_keys has no column key_digits"},
        BackupCase{"KeysMissing", "DROP TABLE lock_keys", "it has no table lock_keys"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BackupInput, RestoreReadsTheBackupWithoutChangingAByteOfItOrBesideIt)
{
    // Taken before the restore, so that log or shared memory files which SQLite may create even
    // for a reader would show up as new entries.
    const auto files = otherFiles(m_temp.folder());
    const ProgramRun run = runAdmin({"restore", backup().string(), "--admin-socket", noServer().string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("lock 1: counter 42 → 0"), std::string::npos) << run.output;
    // This comparison has to stay above the writing of keys.txt, which goes into the same folder
    // and would count as a change.
    EXPECT_EQ(otherFiles(m_temp.folder()), files)
        << "the backup changed, or a log or shared memory was made beside it";
    EXPECT_EQ(adminShow(1).at("counter"), 0);
    // The restored store takes new locks in new slots, and lists them.
    writeFile(m_temp.folder() / "keys.txt", "read=0123456789ABCDEF\nreadwrite=FEDCBA9876543210\n");
    const ProgramRun added = runAdmin({"add", "--model", "classic", "--serial", "YS-6", "--special-id",
                                       "SID-6", "--keys-file", (m_temp.folder() / "keys.txt").string()});
    EXPECT_EQ(added.status, 0);
    // The backup holds the default locks in slots 1 to 5, so the next free slot after the restore
    // is 6.
    EXPECT_NE(added.output.find("Added lock 6"), std::string::npos) << added.output;
    EXPECT_EQ(runAdmin({"list"}).status, 0);
}

TEST_F(BackupInput, RestoreRefusesABackupWithChangesPendingInItsLogAndLeavesBothAsTheyWere)
{
    // A program wrote to the backup and stopped before folding its log in.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(backup().c_str(), &db), SQLITE_OK);
        // In WAL mode the update goes to the log and reaches the main file only at a checkpoint,
        // so the backup alone still says counter 0.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; UPDATE locks SET counter = 7 WHERE slot = 1", nullptr,
                     nullptr, nullptr);
        // Closing the last connection normally folds the log in and deletes it. This switch must
        // be set before the close, or there would be no pending change left to refuse.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(db);
    }
    const fs::path log = backup().string() + "-wal";
    ASSERT_TRUE(fs::exists(log) && fs::file_size(log) > 0) << "no pending log to test with";
    // Two parts are expected because the message names the log by its full path, and the folder's
    // changing name falls between them.
    expectRefusedChangingNothing({"restore", backup().string(), "--admin-socket", noServer().string()},
                                 {"backup.db has changes in ", "backup.db-wal that are not in it yet"});
}

// Serials and texts as a terminal shows them: display controls from a store, a backup or a restore
// report reach it escaped, by the rule the server's log uses.
TEST_F(BackupInput, ListShowAndTheRestoreReportShowDisplayControlsEscaped)
{
    // Holds a right-to-left override, the start of a terminal colour sequence and a line break.
    // The X after the break gives the check below something to recognise it by.
    const std::string serial = "YS-\u202E1\x1B[31m\nX";
    const std::string shownSerial = "YS-\\u202e1\\u001b[31m\\u000aX";
    writeFile(m_temp.folder() / "keys.txt", "read=0123456789ABCDEF\nreadwrite=FEDCBA9876543210\n");
    ASSERT_EQ(runAdmin({"set", "2", "--serial", serial}).status, 0);

    // Looks for a line break followed by X, not for a bare one, because the tool's own output is
    // full of line breaks.
    const auto expectEscaped = [&](const ProgramRun& run, const std::vector<std::string>& shown) {
        EXPECT_EQ(run.status, 0);
        for (const std::string raw : {"\u202E", "\u2067", "\x1B", "\nX"})
            EXPECT_EQ(run.output.find(raw), std::string::npos) << "raw control in:\n" << run.output;
        for (const std::string& part : shown)
            EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
    };
    expectEscaped(
        runAdmin({"add", "--model", "classic", "--serial", serial, "--special-id", "\u2067SID", "--data",
                  "\u202Edata\x1B", "--keys-file", (m_temp.folder() / "keys.txt").string()}),
        {"Added lock 6: classic standard, serial " + shownSerial + ", attached.\n"});
    // Lock 6 carries controls in three fields, so the list must escape the serial number, the
    // special ID and the data alike.
    expectEscaped(runAdmin({"list"}), {shownSerial, "\\u2067SID", "\"\\u202edata\\u001b\""});
    expectEscaped(runAdmin({"show", "6"}), {"Serial number:   " + shownSerial + "\n",
                                            "Special ID:      \\u2067SID\n", "\"\\u202edata\\u001b\""});
    // The backup was made before these changes, so the report prints the store's values as the old
    // ones: lock 2 returns to its default serial number and lock 6, unknown to the backup, goes.
    expectEscaped(runAdmin({"restore", backup().string(), "--admin-socket", noServer().string()}),
                  {"lock 2: serial number " + shownSerial + " → YS-200001\n",
                   "lock 6: removed (classic standard, serial " + shownSerial + ")\n"});
}

// A lock as export writes it.
nlohmann::json exported(std::int64_t slot, const std::string& serial)
{
    // Apart from the slot and serial number passed in, the values are acceptable ones, so a
    // refusal can only come from what the case chose.
    return {{"slot", slot},          {"model", "classic"},     {"interface", "hid"},
            {"attached", true},      {"serialNumber", serial}, {"specialId", "SID"},
            {"dataPartition", "hi"}, {"counter", 1},           {"timer", 0},
            {"ntUser", 1},           {"ntUserMax", 2}};
}

// The locks are written in the order given, and messages count them from 1 in that order.
struct ImportCase
{
    std::string name;
    std::vector<nlohmann::json> locks;
    std::string message;
};

// Shares the backup fixture for its store and its check; the backup itself is just one more file
// that must stay unchanged.
class BadImport : public BackupInput, public testing::WithParamInterface<ImportCase>
{
};

TEST_P(BadImport, IsRefusedNamingTheLockAndChangesNothing)
{
    const ImportCase& c = GetParam();
    // Placed in the watched folder, so the check also proves that the import leaves its own input
    // file alone.
    const fs::path file = m_temp.folder() / "locks.json";
    writeFile(file, nlohmann::json{{"yelkLockExport", 1}, {"locks", c.locks}}.dump());
    expectRefusedChangingNothing({"import", file.string()}, {c.message});
}

// In the first case the third lock clashes with the first, so the message names both positions. 5
// * 1024 * 1024 is the 5242880 in the second. The third shifts a 64-bit 1 by 40, far above
// 2147483647; a plain int could not be shifted that far. Its message gives no slot in brackets,
// since the slot itself is what is refused.
INSTANTIATE_TEST_SUITE_P(
    Exports, BadImport,
    testing::Values(
        ImportCase{"SlotNamedTwice",
                   {exported(2, "YS-A"), exported(3, "YS-B"), exported(2, "YS-C")},
                   "locks.json, lock 3 (slot 2): the slot is named twice (also by lock 1)"},
        ImportCase{
            "SerialNumberOfFiveMegabytes",
            {exported(2, std::string(5 * 1024 * 1024, 'x'))},
            "locks.json, lock 1 (slot 2): The serial number holds at most 64 characters; it has 5242880"},
        ImportCase{"SlotLeavingNoneForAdd",
                   {exported(std::int64_t(1) << 40, "YS-A")},
                   "locks.json, lock 1: \"slot\" must be from 1 to 2147483647"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test

#include "admin/Commands.h"

#include "admin/BackupFile.h"
#include "admin/KeyInput.h"
#include "admin/LockReport.h"
#include "admin/RestoreReport.h"
#include "locks/Utf8Text.h"
#include "store/LockRules.h"
#include "store/PublishedKeys.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

namespace yelk::admin {

namespace {

using store::LockStore;

// Every command but init works on an existing store only: a mistyped path must not quietly
// create a new store full of default locks.
LockStore openExisting(const Args& args)
{
    return LockStore(args.store, LockStore::Open::MustExist);
}

std::vector<store::NewKey> keysFrom(const std::string& file, std::istream& in)
{
    std::ifstream stream;
    if (file != "-") {
        stream.open(file);
        if (!stream)
            throw InputError("Cannot open the keys file " + file);
    }
    const std::string source = file == "-" ? "standard input" : file;
    auto keys = readKeys(file == "-" ? in : stream, source);
    if (keys.empty())
        throw InputError("Found no role=KEY lines in " + source);
    return keys;
}

// A key printed with this program opens the lock for anyone; the store takes it (a test bench may
// want it), but says so.
void warnOfPublishedKeys(std::ostream& out, std::int64_t slot, const std::vector<store::NewKey>& keys)
{
    std::string roles;
    for (const store::NewKey& key : keys) {
        if (store::isPublishedKey(key.key))
            roles += (roles.empty() ? "" : ", ") + std::string(locks::roleName(key.role));
    }
    if (roles.empty())
        return;
    const bool several = roles.find(',') != std::string::npos;
    out << "Warning: the " << roles << (several ? " keys are" : " key is")
        << " published with this program (the console's built-in keys): anyone may open lock " << slot
        << (several ? " with them." : " with it.")
        << " A lock server that reaches the network serves the lock to no network session "
           "until it has keys of its own (yelk-lockadmin set "
        << slot << " --keys-file -).\n";
}

std::string jsonText(const nlohmann::json& json)
{
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void slotArgument(CLI::App& command, Args& args)
{
    command.add_option("SLOT", args.slot, "The lock's slot number, as list shows it")->required();
}

// Cells hold signed 32-bit numbers; a value beyond them is refused with the range.
void int32Option(CLI::App& command, const std::string& name, std::optional<std::int32_t>& value,
                 const std::string& help)
{
    const CLI::Validator int32Text(
        [](const std::string& text) -> std::string {
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end != text.data() + text.size() || number < INT32_MIN ||
                number > INT32_MAX)
                return "Value " + text + " is not a whole number from -2147483648 to 2147483647";
            return {};
        },
        "", "int32");
    command.add_option(name, value, help)->check(int32Text)->type_name("INT");
}

void cellOptions(CLI::App& command, Args& args)
{
    command.add_option("--serial", args.serialNumber, "Serial number");
    command.add_option("--special-id", args.specialId, "Special ID");
    command.add_option("--data", args.dataPartition, "Data partition text, at most 256 characters");
    int32Option(command, "--counter", args.counter, "Counter");
    int32Option(command, "--timer", args.timer, "Timer");
    int32Option(command, "--nt-user", args.ntUser,
                "Network users: how many network sessions may hold the lock");
    int32Option(command, "--nt-user-max", args.ntUserMax, "The most network users the lock can grant");
}

void noOptions(CLI::App&, Args&) {}

void jsonOption(CLI::App& command, Args& args)
{
    command.add_flag("--json", args.json, "Print JSON, for scripts");
}

void initOptions(CLI::App& command, Args& args)
{
    command.add_flag("--empty", args.empty,
                     "Make it with no lock, for a store served to the network (the default locks open with "
                     "published keys)");
}

int init(const Args& args, std::istream&, std::ostream& out)
{
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(args.store));
    LockStore store(args.store, args.empty ? LockStore::Open::CreateEmptyIfMissing : LockStore::Open::CreateIfMissing);
    const std::string path = store.path().string();
    const std::string contents =
        args.empty ? "no lock" : std::to_string(store.locks().size()) + " default locks";
    if (!store.createdTables())
        out << "The lock store " << path << " already exists; nothing was changed.\n";
    else if (existed)
        out << "The lock store " << path << " was there without its tables, as a creation cut short leaves it; "
            << "completed it with " << contents << ".\n";
    else
        out << "Created the lock store " << path << " with " << contents << ".\n";
    return Success;
}

void listOptions(CLI::App& command, Args& args)
{
    jsonOption(command, args);
}

int list(const Args& args, std::istream&, std::ostream& out)
{
    const LockStore store = openExisting(args);
    const std::vector<LockReport> reports = reportLocks(store);
    if (args.json) {
        nlohmann::json locks = nlohmann::json::array();
        for (const LockReport& report : reports)
            locks.push_back(toJson(report));
        out << jsonText(locks) << '\n';
    } else {
        printTable(out, reports);
    }
    return Success;
}

void showOptions(CLI::App& command, Args& args)
{
    slotArgument(command, args);
    jsonOption(command, args);
}

int show(const Args& args, std::istream&, std::ostream& out)
{
    const LockStore store = openExisting(args);
    const auto lock = store.lock(args.slot);
    if (!lock)
        throw store::LockError("There is no lock in slot " + std::to_string(args.slot));
    const LockReport report = reportLock(store, *lock);
    if (args.json)
        out << jsonText(toJson(report)) << '\n';
    else
        printDetails(out, report);
    return Success;
}

std::string lowerCase(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

void addOptions(CLI::App& command, Args& args)
{
    command.add_option("--model", args.model, "classic or ombrix")->required()->transform(lowerCase);
    command.add_option("--interface", args.interface, "standard or hid (classic locks only)")
        ->capture_default_str()
        ->transform(lowerCase);
    cellOptions(command, args);
    command.get_option("--serial")->required();
    command.get_option("--special-id")->required();
    command.add_flag("--detached", args.detached, "Add the lock unplugged");
    command
        .add_option("--keys-file", args.keysFile,
                    "Read the role=KEY lines from FILE instead of standard input; - is standard input")
        ->type_name("FILE");
    command.footer(
        "Keys: one role=KEY line per key on standard input (or in --keys-file), every key of the "
        "model: read and readwrite for classic locks, user, safe1 and safe2 for ombrix locks. A key is 16 "
        "to 64 hexadecimal digits. New locks start with counter 0, timer 0 and 0 of 10 network users "
        "unless told otherwise.");
}

int add(const Args& args, std::istream& in, std::ostream& out)
{
    const auto model = locks::parseModel(args.model);
    if (!model)
        throw InputError("Unknown model \"" + args.model + "\": give classic or ombrix");
    const auto interface = locks::parseInterface(args.interface);
    if (!interface)
        throw InputError("Unknown interface \"" + args.interface + "\": give standard or hid");
    LockStore store = openExisting(args);
    locks::Lock lock;
    lock.model = *model;
    lock.interface = *interface;
    lock.attached = !args.detached;
    lock.serialNumber = *args.serialNumber;
    lock.specialId = *args.specialId;
    lock.dataPartition = args.dataPartition.value_or("");
    lock.counter = args.counter.value_or(0);
    lock.timer = args.timer.value_or(0);
    lock.ntUser = args.ntUser.value_or(0);
    lock.ntUserMax = args.ntUserMax.value_or(10);
    const auto keys = keysFrom(args.keysFile.value_or("-"), in);
    requireAllKeys(lock.model, keys);
    const std::int64_t slot = store.addLock(lock, keys);
    out << "Added lock " << slot << ": " << locks::kindName(lock.model, lock.interface) << ", serial "
        << locks::visibleText(lock.serialNumber) << ", " << (lock.attached ? "attached" : "detached") << ".\n";
    warnOfPublishedKeys(out, slot, keys);
    return Success;
}

int attach(const Args& args, std::ostream& out, bool attached)
{
    LockStore store = openExisting(args);
    store.setAttached(args.slot, attached);
    out << "Lock " << args.slot
        << (attached ? " is plugged in (attached).\n" : " is unplugged (detached).\n");
    return Success;
}

int plug(const Args& args, std::istream&, std::ostream& out)
{
    return attach(args, out, true);
}

int unplug(const Args& args, std::istream&, std::ostream& out)
{
    return attach(args, out, false);
}

int remove(const Args& args, std::istream&, std::ostream& out)
{
    LockStore store = openExisting(args);
    store.removeLock(args.slot);
    out << "Removed lock " << args.slot << ".\n";
    return Success;
}

void setOptions(CLI::App& command, Args& args)
{
    slotArgument(command, args);
    cellOptions(command, args);
    command
        .add_option("--keys-file", args.keysFile,
                    "Also replace the keys given as role=KEY lines in FILE; - is standard input")
        ->type_name("FILE");
}

int set(const Args& args, std::istream& in, std::ostream& out)
{
    LockStore store = openExisting(args);
    const store::LockUpdate update{args.serialNumber, args.specialId, args.dataPartition, args.counter,
                                   args.timer,        args.ntUser,    args.ntUserMax};
    const auto keys = args.keysFile ? keysFrom(*args.keysFile, in) : std::vector<store::NewKey>();
    const bool cellsGiven = update.serialNumber || update.specialId || update.dataPartition ||
                            update.counter || update.timer || update.ntUser || update.ntUserMax;
    if (!cellsGiven && keys.empty())
        throw InputError(
            "Nothing to change: give a cell option (such as --counter or --data) or --keys-file");
    store.updateLock(args.slot, update, keys);
    out << "Updated lock " << args.slot << ".\n";
    warnOfPublishedKeys(out, args.slot, keys);
    return Success;
}

void backupOptions(CLI::App& command, Args& args)
{
    command.add_option("FILE", args.file, "Where to write the copy")->required()->type_name("PATH");
    command.add_flag("--force", args.force, "Replace FILE if it exists");
}

int backup(const Args& args, std::istream&, std::ostream& out)
{
    const LockStore store = openExisting(args);
    writeBackup(store, args.file, args.force);
    out << "Wrote a backup of " << store.path().string() << " to " << args.file
        << ". It holds the key verifiers: keep it as safe as the store.\n";
    return Success;
}

void restoreOptions(CLI::App& command, Args& args)
{
    command.add_option("FILE", args.file, "A backup made by the backup command")
        ->required()
        ->type_name("PATH");
    command.add_flag("--dry-run", args.dryRun, "Only list what would change");
    command
        .add_option("--admin-socket", args.adminSocket,
                    "The admin socket of the lock server serving the store, asked which seats are in use "
                    "(default: where yelk-lockserver's own commands look)")
        ->type_name("PATH");
}

int restore(const Args& args, std::istream&, std::ostream& out)
{
    LockStore store = openExisting(args);
    const SeatsInUse seats = seatsInUse(store.path(), args.adminSocket);
    const store::RestoreChanges changes = store.restore(args.file, !args.dryRun);
    out << (args.dryRun ? "Restoring " : "Restored ") << store.path().string() << " from " << args.file
        << (args.dryRun ? " would change:\n" : ":\n");
    printRestore(out, changes, seats);
    if (args.dryRun)
        out << "Dry run: nothing was changed.\n";
    else
        out << "The store now holds the " << changes.after.size() << " locks of the backup.\n";
    return Success;
}

// Exports carry this format number; import refuses others.
constexpr int exportFormat = 1;

int exportLocks(const Args& args, std::istream&, std::ostream& out)
{
    const LockStore store = openExisting(args);
    nlohmann::json locks = nlohmann::json::array();
    for (const LockReport& report : reportLocks(store))
        locks.push_back(toJson(report));
    out << jsonText({{"yelkLockExport", exportFormat}, {"locks", locks}}) << '\n';
    return Success;
}

void importOptions(CLI::App& command, Args& args)
{
    command.add_option("FILE", args.file, "The locks, as export writes them")->required()->type_name("PATH");
    command
        .add_option(
            "--keys-file", args.keysFile,
            "Read the new locks' role=KEY lines from FILE instead of standard input; - is standard input")
        ->type_name("FILE");
    command.footer("A lock whose slot the store holds gets the file's identity, cells and attachment (its "
                   "model and interface must match) and keeps its keys. Every other lock is added with a new "
                   "slot and the keys of its model read as add reads them. All in one transaction.");
}

std::vector<locks::Lock> locksFromExport(const std::string& file)
{
    std::ifstream stream(file);
    if (!stream)
        throw InputError("Cannot open " + file);
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(stream);
    } catch (const nlohmann::json::parse_error& error) {
        throw InputError(file + " is not JSON: " + error.what());
    }
    if (!document.is_object() || !document.contains("yelkLockExport") || !document.contains("locks") ||
        !document["locks"].is_array())
        throw InputError(file + " is not an export of yelk-lockadmin");
    if (document["yelkLockExport"] != exportFormat)
        throw InputError(file + " is an export of format " + document["yelkLockExport"].dump() +
                         "; this program reads format " + std::to_string(exportFormat));
    // Each lock is checked as add checks it, and no slot is named twice: one entry would silently
    // undo the other.
    std::vector<locks::Lock> locks;
    std::map<std::int64_t, std::size_t> named;
    for (const auto& entry : document["locks"]) {
        const std::size_t number = locks.size() + 1;
        std::string where = file + ", lock " + std::to_string(number);
        const locks::Lock lock = lockFromJson(entry, where);
        if (lock.slot != 0) {
            where += " (slot " + std::to_string(lock.slot) + ")";
            if (const auto [earlier, added] = named.emplace(lock.slot, number); !added)
                throw InputError(where + ": the slot is named twice (also by lock " +
                                 std::to_string(earlier->second) + ")");
        }
        try {
            store::checkLock(lock);
        } catch (const store::FieldError& refusal) {
            throw InputError(where + ": " + refusal.what());
        }
        locks.push_back(lock);
    }
    return locks;
}

int importLocks(const Args& args, std::istream& in, std::ostream& out)
{
    LockStore store = openExisting(args);
    std::vector<locks::Lock> changed;
    std::vector<store::NewLock> added;
    for (const locks::Lock& lock : locksFromExport(args.file)) {
        if (lock.slot != 0 && store.lock(lock.slot))
            changed.push_back(lock);
        else
            added.push_back({lock, {}});
    }
    if (!added.empty()) {
        const auto keys = keysFrom(args.keysFile.value_or("-"), in);
        for (store::NewLock& entry : added) {
            const auto roles = locks::rolesOf(entry.lock.model);
            std::ranges::copy_if(keys, std::back_inserter(entry.keys), [&](const store::NewKey& key) {
                return std::ranges::find(roles, key.role) != roles.end();
            });
            requireAllKeys(entry.lock.model, entry.keys);
        }
    }
    const auto slots = store.provision(changed, added);
    for (const locks::Lock& lock : changed)
        out << "Updated lock " << lock.slot << ".\n";
    for (std::size_t i = 0; i < added.size(); ++i) {
        out << "Added lock " << slots[i];
        if (added[i].lock.slot != 0 && added[i].lock.slot != slots[i])
            out << " (slot " << added[i].lock.slot << " in " << args.file << ")";
        out << ".\n";
    }
    return Success;
}

constexpr Command commandTable[] = {
    {"init", "Create the lock store with the default locks, if it does not exist yet", initOptions, init},
    {"list", "List every lock: slot, model, interface, attachment, identity and cells", listOptions, list},
    {"show", "Show one lock in full", showOptions, show},
    {"add", "Add a lock; its keys are read from standard input", addOptions, add},
    {"plug", "Attach a lock, as if plugged in", slotArgument, plug},
    {"unplug", "Detach a lock, as if pulled out", slotArgument, unplug},
    {"remove", "Delete a lock and its keys; its slot is never used again", slotArgument, remove},
    {"set", "Change a lock's identity, cells or keys in one step", setOptions, set},
    {"backup", "Write a consistent copy of the whole store, key verifiers included, while it is in use",
     backupOptions, backup},
    {"restore", "Replace every lock with those of a backup, in one step, while the store is in use",
     restoreOptions, restore},
    {"export", "Print every lock's identity and cells as JSON (no keys, no verifiers)", noOptions,
     exportLocks},
    {"import", "Update and add locks from an export; new locks' keys are read from standard input",
     importOptions, importLocks},
};

} // namespace

std::span<const Command> commands()
{
    return commandTable;
}

} // namespace yelk::admin

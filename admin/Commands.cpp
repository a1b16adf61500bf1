#include "admin/Commands.h"

#include "admin/KeyInput.h"
#include "admin/LockReport.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>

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

int init(const Args& args, std::istream&, std::ostream& out)
{
    const bool existed = std::filesystem::exists(args.store) && std::filesystem::file_size(args.store) > 0;
    LockStore store(args.store, LockStore::Open::CreateIfMissing);
    if (existed)
        out << "The lock store " << store.path().string() << " already exists; nothing was changed.\n";
    else
        out << "Created the lock store " << store.path().string() << " with " << store.locks().size()
            << " default locks.\n";
    return Success;
}

void listOptions(CLI::App& command, Args& args)
{
    jsonOption(command, args);
}

int list(const Args& args, std::istream&, std::ostream& out)
{
    const LockStore store = openExisting(args);
    std::vector<LockReport> reports;
    for (const store::Lock& lock : store.locks())
        reports.push_back(reportLock(store, lock));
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
        "model: read and readwrite for classic locks, user, safe1 and safe2 for ombrix locks. A key is 1 "
        "to 64 hexadecimal digits. New locks start with counter 0, timer 0 and 0 of 10 network users "
        "unless told otherwise.");
}

int add(const Args& args, std::istream& in, std::ostream& out)
{
    const auto model = store::parseModel(args.model);
    if (!model)
        throw InputError("Unknown model \"" + args.model + "\": give classic or ombrix");
    const auto interface = store::parseInterface(args.interface);
    if (!interface)
        throw InputError("Unknown interface \"" + args.interface + "\": give standard or hid");
    LockStore store = openExisting(args);
    store::Lock lock;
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
    out << "Added lock " << slot << ": " << store::modelName(lock.model);
    if (lock.model == store::Model::Classic)
        out << (lock.interface == store::Interface::Hid ? " HID" : " standard");
    out << ", serial " << lock.serialNumber << ", " << (lock.attached ? "attached" : "detached") << ".\n";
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
    return Success;
}

constexpr Command commandTable[] = {
    {"init", "Create the lock store with the default locks, if it does not exist yet", noOptions, init},
    {"list", "List every lock: slot, model, interface, attachment, identity and cells", listOptions, list},
    {"show", "Show one lock in full", showOptions, show},
    {"add", "Add a lock; its keys are read from standard input", addOptions, add},
    {"plug", "Attach a lock, as if plugged in", slotArgument, plug},
    {"unplug", "Detach a lock, as if pulled out", slotArgument, unplug},
    {"remove", "Delete a lock and its keys; its slot is never used again", slotArgument, remove},
    {"set", "Change a lock's identity, cells or keys in one step", setOptions, set},
};

} // namespace

std::span<const Command> commands()
{
    return commandTable;
}

} // namespace yelk::admin

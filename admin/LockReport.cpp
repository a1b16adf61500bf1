#include "admin/LockReport.h"

#include "admin/KeyInput.h"
#include "locks/Utf8Text.h"
#include "store/KeySalts.h"
#include "store/LockRules.h"
#include "store/PublishedKeys.h"

#include <algorithm>
#include <array>
#include <climits>
#include <set>

namespace yelk::admin {

namespace {

constexpr std::size_t tableDataWidth = 30;

// The first count code points of text (which is well-formed UTF-8).
std::string firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

std::string tableData(const std::string& text)
{
    const std::string shown = quoted(text);
    if (locks::utf8Length(shown).value_or(shown.size()) <= tableDataWidth)
        return shown;
    return firstCharacters(shown, tableDataWidth - 1) + "…";
}

std::string interfaceText(const locks::Lock& lock)
{
    if (lock.model != locks::Model::Classic)
        return "-";
    return lock.interface == locks::Interface::Hid ? "HID" : "standard";
}

std::string roleText(const std::vector<locks::KeyRole>& roles)
{
    std::string text;
    for (locks::KeyRole role : roles)
        text += (text.empty() ? "" : ", ") + std::string(locks::roleName(role));
    return text.empty() ? "none" : text;
}

// The table's word for a lock's keys: whether anyone may know or guess one of them.
std::string keysText(const LockReport& report)
{
    if (!report.publishedRoles.empty())
        return "published";
    if (!report.uncheckedRoles.empty())
        return "unchecked";
    return report.keyRoles.empty() ? "none" : "own";
}

std::string newKeysAdvice(const std::string& slot)
{
    return "give it its own with \"yelk-lockadmin set " + slot + " --keys-file -\".";
}

std::string publishedNote(const std::string& slot)
{
    return "Published keys are printed with this program, so anyone may open the lock with them: " +
           newKeysAdvice(slot);
}

std::string uncheckedNote(const std::string& slot)
{
    return "Unchecked keys were set before the store kept key lengths and may be shorter than " +
           std::to_string(locks::minKeyDigits) + " hexadecimal digits, short enough to guess: to be sure, " +
           newKeysAdvice(slot);
}

std::string earlierSaltNote(const std::string& slot, const std::vector<locks::KeyRole>& roles)
{
    return "Lock " + slot + " has keys of an earlier salt (" + roleText(roles) +
           "): a lock server cannot tell guesses at them from honest logins, so it neither slows nor logs "
           "them; " +
           newKeysAdvice(slot);
}

// One check for the locks reported together keeps its derivations.
LockReport report(const store::LockStore& store, const locks::Lock& lock, store::PublishedKeyCheck& published)
{
    LockReport report{lock, {}, {}, {}, store::earlierSaltRoles(store, lock)};
    for (locks::KeyRole role : locks::rolesOf(lock.model)) {
        const auto verifier = store.verifier(lock.slot, role);
        if (!verifier)
            continue;
        report.keyRoles.push_back(role);
        if (published.opens(*verifier))
            report.publishedRoles.push_back(role);
        if (!store.keyDigits(lock.slot, role))
            report.uncheckedRoles.push_back(role);
    }
    return report;
}

} // namespace

std::string quoted(const std::string& text)
{
    // JSON's quoting escapes quotes, backslashes and C0 controls; the log's rule then escapes what
    // JSON leaves (bidirectional formatting, C1 controls, separators).
    return locks::visibleText(
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

LockReport reportLock(const store::LockStore& store, const locks::Lock& lock)
{
    store::PublishedKeyCheck published;
    return report(store, lock, published);
}

std::vector<LockReport> reportLocks(const store::LockStore& store)
{
    store::PublishedKeyCheck published;
    std::vector<LockReport> reports;
    for (const locks::Lock& lock : store.locks())
        reports.push_back(report(store, lock, published));
    return reports;
}


void printTable(std::ostream& out, const std::vector<LockReport>& reports)
{
    using Row = std::array<std::string, 11>;
    std::vector<Row> rows{{"SLOT", "MODEL", "INTERFACE", "ATTACHED", "SERIAL", "SPECIAL ID", "COUNTER",
                           "TIMER", "NET USERS", "KEYS", "DATA"}};
    std::set<std::string> marks;
    for (const LockReport& report : reports) {
        const locks::Lock& lock = report.lock;
        marks.insert(keysText(report));
        rows.push_back({std::to_string(lock.slot), std::string(locks::modelName(lock.model)),
                        interfaceText(lock), lock.attached ? "yes" : "no", locks::visibleText(lock.serialNumber),
                        locks::visibleText(lock.specialId),
                        std::to_string(lock.counter), std::to_string(lock.timer),
                        std::to_string(lock.ntUser) + "/" + std::to_string(lock.ntUserMax), keysText(report),
                        tableData(lock.dataPartition)});
    }
    const auto width = [](const std::string& cell) { return locks::utf8Length(cell).value_or(cell.size()); };
    std::array<std::size_t, std::tuple_size_v<Row>> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], width(row[column]));
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size())
                line += std::string(widths[column] - width(row[column]) + 2, ' ');
        }
        out << line << '\n';
    }
    for (const auto& [mark, note] :
         {std::pair{"published", &publishedNote}, std::pair{"unchecked", &uncheckedNote}}) {
        if (marks.contains(mark))
            out << note("SLOT") << '\n';
    }
    for (const LockReport& report : reports) {
        if (!report.earlierSaltRoles.empty())
            out << earlierSaltNote(std::to_string(report.lock.slot), report.earlierSaltRoles) << '\n';
    }
}

void printDetails(std::ostream& out, const LockReport& report)
{
    const locks::Lock& lock = report.lock;
    const auto field = [&out](std::string_view name, const std::string& value) {
        out << name << ':' << std::string(16 - name.size(), ' ') << value << '\n';
    };
    field("Slot", std::to_string(lock.slot));
    field("Model", std::string(locks::modelName(lock.model)));
    if (lock.model == locks::Model::Classic)
        field("Interface", interfaceText(lock));
    field("Attached", lock.attached ? "yes" : "no");
    field("Serial number", locks::visibleText(lock.serialNumber));
    field("Special ID", locks::visibleText(lock.specialId));
    field("Data partition", quoted(lock.dataPartition) + " (" +
                                std::to_string(locks::utf8Length(lock.dataPartition).value_or(0)) + " of " +
                                std::to_string(locks::dataPartitionCapacity) + " characters)");
    field("Counter", std::to_string(lock.counter));
    field("Timer", std::to_string(lock.timer));
    field("Network users", std::to_string(lock.ntUser) + " of at most " + std::to_string(lock.ntUserMax));
    field("Keys set", roleText(report.keyRoles));
    const std::string slot = std::to_string(lock.slot);
    if (!report.publishedRoles.empty())
        field("Published keys", roleText(report.publishedRoles) + ". " + publishedNote(slot));
    if (!report.uncheckedRoles.empty())
        field("Unchecked keys", roleText(report.uncheckedRoles) + ". " + uncheckedNote(slot));
    if (!report.earlierSaltRoles.empty())
        field("Earlier salt",
              roleText(report.earlierSaltRoles) + ". " + earlierSaltNote(slot, report.earlierSaltRoles));
}

nlohmann::json toJson(const LockReport& report)
{
    const locks::Lock& lock = report.lock;
    const auto names = [](const std::vector<locks::KeyRole>& roles) {
        nlohmann::json list = nlohmann::json::array();
        for (locks::KeyRole role : roles)
            list.push_back(locks::roleName(role));
        return list;
    };
    return {
        {"slot", lock.slot},
        {"model", locks::modelName(lock.model)},
        {"interface", lock.model == locks::Model::Classic
                          ? nlohmann::json(locks::interfaceName(lock.interface))
                          : nullptr},
        {"attached", lock.attached},
        {"serialNumber", lock.serialNumber},
        {"specialId", lock.specialId},
        {"dataPartition", lock.dataPartition},
        {"counter", lock.counter},
        {"timer", lock.timer},
        {"ntUser", lock.ntUser},
        {"ntUserMax", lock.ntUserMax},
        {"keysSet", names(report.keyRoles)},
        {"publishedKeys", names(report.publishedRoles)},
        {"uncheckedKeys", names(report.uncheckedRoles)},
        {"earlierSaltKeys", names(report.earlierSaltRoles)},
    };
}

locks::Lock lockFromJson(const nlohmann::json& entry, const std::string& where)
{
    if (!entry.is_object())
        throw InputError(where + ": expected an object");
    constexpr const char* known[] = {"slot",          "model",         "interface",      "attached",
                                     "serialNumber",  "specialId",     "dataPartition",  "counter",
                                     "timer",         "ntUser",        "ntUserMax",      "keysSet",
                                     "publishedKeys", "uncheckedKeys", "earlierSaltKeys"};
    for (const auto& [name, value] : entry.items()) {
        if (std::ranges::find(known, name) == std::end(known))
            throw InputError(where + ": unknown field \"" + locks::visibleText(name, 40) + "\"");
    }
    const auto field = [&](const char* name, bool (nlohmann::json::*is)() const noexcept,
                           const char* kind) -> const nlohmann::json& {
        if (!entry.contains(name))
            throw InputError(where + ": \"" + name + "\" is missing");
        if (!(entry[name].*is)())
            throw InputError(where + ": \"" + name + "\" must be " + kind);
        return entry[name];
    };
    const auto text = [&](const char* name) {
        return field(name, &nlohmann::json::is_string, "text").get<std::string>();
    };
    const auto int32 = [&](const char* name) {
        const auto& value = field(name, &nlohmann::json::is_number_integer, "a whole number");
        // JSON reads numbers from 0 up as unsigned.
        const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT32_MAX
                                                        : value.get<std::int64_t>() >= INT32_MIN &&
                                                              value.get<std::int64_t>() <= INT32_MAX;
        if (!inRange)
            throw InputError(where + ": \"" + name + "\" must be from -2147483648 to 2147483647");
        return value.get<std::int32_t>();
    };

    locks::Lock lock;
    if (entry.contains("slot")) {
        const auto& slot = field("slot", &nlohmann::json::is_number_unsigned, "a slot number");
        if (slot.get<std::uint64_t>() < 1 || slot.get<std::uint64_t>() > std::uint64_t(store::maxSlot))
            throw InputError(where + ": \"slot\" must be from 1 to " + std::to_string(store::maxSlot));
        lock.slot = slot.get<std::int64_t>();
    }
    const std::string model = text("model");
    const auto parsedModel = locks::parseModel(model);
    if (!parsedModel)
        throw InputError(where + ": unknown model \"" + locks::visibleText(model, 40) + "\" (classic or ombrix)");
    lock.model = *parsedModel;
    if (lock.model == locks::Model::Classic) {
        const std::string interface = text("interface");
        const auto parsedInterface = locks::parseInterface(interface);
        if (!parsedInterface)
            throw InputError(where + ": unknown interface \"" + locks::visibleText(interface, 40) +
                             "\" (standard or hid)");
        lock.interface = *parsedInterface;
    } else if (entry.contains("interface") && !entry["interface"].is_null()) {
        throw InputError(where + ": an ombrix lock has no interface");
    }
    lock.attached = field("attached", &nlohmann::json::is_boolean, "true or false").get<bool>();
    lock.serialNumber = text("serialNumber");
    lock.specialId = text("specialId");
    lock.dataPartition = text("dataPartition");
    lock.counter = int32("counter");
    lock.timer = int32("timer");
    lock.ntUser = int32("ntUser");
    lock.ntUserMax = int32("ntUserMax");
    return lock;
}

} // namespace yelk::admin

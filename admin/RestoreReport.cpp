#include "admin/RestoreReport.h"

#include "admin/LockReport.h"
#include "locks/Utf8Text.h"
#include "server/adminclient/AdminClient.h"

#include <algorithm>

namespace yelk::admin {

namespace {

namespace fs = std::filesystem;
using locks::Lock;

std::string kindText(const Lock& lock)
{
    return locks::kindName(lock.model, lock.interface);
}

std::string seatsText(const Lock& lock)
{
    return std::to_string(lock.ntUser) + "/" + std::to_string(lock.ntUserMax);
}

// "name before → after" for each field that differs; texts as a terminal may show them.
std::string differences(const Lock& before, const Lock& after)
{
    std::string text;
    const auto field = [&](const char* name, const std::string& old, const std::string& now) {
        if (old != now)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + old + " → " + now;
    };
    const auto textField = [&](const char* name, const std::string& old, const std::string& now) {
        if (old != now) // compared as stored: two texts may show alike
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + locks::visibleText(old) + " → " +
                    locks::visibleText(now);
    };
    field("kind", kindText(before), kindText(after));
    field("attached", before.attached ? "yes" : "no", after.attached ? "yes" : "no");
    textField("serial number", before.serialNumber, after.serialNumber);
    textField("special ID", before.specialId, after.specialId);
    field("data partition", quoted(before.dataPartition), quoted(after.dataPartition));
    field("counter", std::to_string(before.counter), std::to_string(after.counter));
    field("timer", std::to_string(before.timer), std::to_string(after.timer));
    field("network users", seatsText(before), seatsText(after));
    return text;
}

const Lock* find(const std::vector<Lock>& locks, std::int64_t slot)
{
    const auto at = std::ranges::find(locks, slot, &Lock::slot);
    return at == locks.end() ? nullptr : &*at;
}

std::string identity(const Lock& lock)
{
    return kindText(lock) + ", serial " + locks::visibleText(lock.serialNumber);
}

} // namespace

SeatsInUse seatsInUse(const fs::path& store, const std::optional<std::string>& adminSocket)
{
    SeatsInUse seats;
    try {
        const fs::path socket =
            server::findAdminSocket(adminSocket ? std::optional<fs::path>(*adminSocket) : std::nullopt);
        const auto reply = server::callAdmin(socket, {{"type", "sessions"}});
        const fs::path served = reply.at("server").at("store").get<std::string>();
        std::error_code error;
        if (!fs::equivalent(served, store, error)) {
            seats.unknown =
                "the lock server on " + socket.string() + " serves another store, " + served.string();
            return seats;
        }
        for (const auto& session : reply.at("sessions")) {
            if (const auto& slot = session.at("lock"); !slot.is_null())
                ++seats.bySlot[slot.get<std::int64_t>()];
        }
    } catch (const server::AdminError& error) {
        seats.unknown = error.what();
    } catch (const nlohmann::json::exception&) {
        seats.unknown = "the lock server's answer lacks its sessions";
    }
    return seats;
}

void printRestore(std::ostream& out, const store::RestoreChanges& changes, const SeatsInUse& seats)
{
    std::size_t unchanged = 0;
    const auto replacedKeys = [&](std::int64_t slot) {
        return std::ranges::find(changes.keysReplaced, slot) != changes.keysReplaced.end();
    };
    for (const Lock& before : changes.before) {
        const Lock* after = find(changes.after, before.slot);
        if (!after) {
            out << "  lock " << before.slot << ": removed (" << identity(before) << ")\n";
            continue;
        }
        std::string text = differences(before, *after);
        if (replacedKeys(before.slot))
            text += std::string(text.empty() ? "" : ", ") + "keys replaced";
        if (text.empty())
            ++unchanged;
        else
            out << "  lock " << before.slot << ": " << text << '\n';
    }
    for (const Lock& after : changes.after) {
        if (!find(changes.before, after.slot))
            out << "  lock " << after.slot << ": added (" << identity(after) << ")\n";
    }
    out << "  " << unchanged << (unchanged == 1 ? " lock" : " locks") << " unchanged\n";

    if (seats.unknown) {
        out << "Seats in use: not known: " << *seats.unknown << '\n';
        return;
    }
    if (seats.bySlot.empty()) {
        out << "Seats in use: none\n";
        return;
    }
    out << "Seats in use:\n";
    for (const auto& [slot, inUse] : seats.bySlot) {
        out << "  lock " << slot << ": ";
        const Lock* after = find(changes.after, slot);
        if (!after || !after->attached)
            out << inUse << (inUse == 1 ? " seat" : " seats") << " in use; the backup has no attached lock "
                << slot << ", so its sessions lose their seats on their next request\n";
        else if (after->ntUser < inUse)
            out << inUse << " seats in use; the restored lock has " << after->ntUser
                << ", so no one logs in to it until fewer are in use\n";
        else
            out << inUse << " of its " << after->ntUser << " seats in use, kept"
                << (replacedKeys(slot) ? " by sessions that logged in with the keys before" : "") << '\n';
    }
}

} // namespace yelk::admin

#pragma once

#include "store/LockStore.h"

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

// What restore prints: each lock it changes, and the seats a running lock server holds on them.
namespace yelk::admin {

struct SeatsInUse
{
    std::map<std::int64_t, std::int64_t> bySlot; // seats held, by lock
    std::optional<std::string> unknown;          // why they are not known, when they are not
};

// Asks the lock server on this computer that serves store (through its admin channel: adminSocket,
// else where yelk-lockserver's own commands look) which seats its sessions hold.
SeatsInUse seatsInUse(const std::filesystem::path& store, const std::optional<std::string>& adminSocket);

// One line per lock that differs, then the seats in use and what the restore does to them.
void printRestore(std::ostream& out, const store::RestoreChanges& changes, const SeatsInUse& seats);

} // namespace yelk::admin

#pragma once

#include "store/LockStore.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <vector>

// What list and show print about a lock: everything but its keys, of which only the roles that
// are set are named, those a published default key opens, those whose key may be short, and those
// of an earlier salt.
namespace yelk::admin {

struct LockReport
{
    locks::Lock lock;
    std::vector<locks::KeyRole> keyRoles;       // roles with a key set
    std::vector<locks::KeyRole> publishedRoles; // roles a published default key opens
    // Roles whose key was set before the store kept key lengths, and so may be short (new keys
    // are refused when short).
    std::vector<locks::KeyRole> uncheckedRoles;
    // Roles whose key has a salt of its own, set before the store gave its keys one salt: a lock
    // server cannot tell guesses at it from honest logins (store/KeySalts.h).
    std::vector<locks::KeyRole> earlierSaltRoles;
};

LockReport reportLock(const store::LockStore& store, const locks::Lock& lock);
// Every lock of the store, slot order.
std::vector<LockReport> reportLocks(const store::LockStore& store);

// One row per lock, columns aligned; long data partitions are cut short.
void printTable(std::ostream& out, const std::vector<LockReport>& reports);
// One lock, a field per line, the data partition whole.
void printDetails(std::ostream& out, const LockReport& report);
nlohmann::json toJson(const LockReport& report);
// A lock as toJson writes it (the key fields are only read over); slot is 0 when the entry has none. Throws
// InputError, its message starting with where, for a missing, unknown or ill-typed field.
locks::Lock lockFromJson(const nlohmann::json& entry, const std::string& where);

// Text shown quoted with escapes, so blanks and line breaks stay visible.
std::string quoted(const std::string& text);

} // namespace yelk::admin

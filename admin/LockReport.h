#pragma once

#include "store/LockStore.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <vector>

// What list and show print about a lock: everything but its keys, of which only the roles that
// are set are named.
namespace yelk::admin {

struct LockReport
{
    store::Lock lock;
    std::vector<store::KeyRole> keyRoles; // roles with a key set
};

LockReport reportLock(const store::LockStore& store, const store::Lock& lock);

// One row per lock, columns aligned; long data partitions are cut short.
void printTable(std::ostream& out, const std::vector<LockReport>& reports);
// One lock, a field per line, the data partition whole.
void printDetails(std::ostream& out, const LockReport& report);
nlohmann::json toJson(const LockReport& report);

} // namespace yelk::admin

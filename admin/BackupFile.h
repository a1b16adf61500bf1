#pragma once

#include "store/LockStore.h"

#include <filesystem>

namespace yelk::admin {

// Writes a backup of store to target. The copy goes into a new temporary file (mode 0600) beside
// target, and is renamed into place only once complete and on disk, so target is never a partial
// copy. An existing target is refused unless replace is set; the store's own files never are targets.
void writeBackup(const store::LockStore& store, const std::filesystem::path& target, bool replace);

} // namespace yelk::admin

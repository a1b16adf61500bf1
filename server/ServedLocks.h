#pragma once

#include "locks/Lock.h"
#include "store/LockStore.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace yelk::server {

// The server's copy of the store's locks, which requests read instead of the store: a read
// transaction per request would cost more than the rest of the request. refresh() brings the copy
// up to date with what any program committed since; the server calls it before each batch of
// requests.
class ServedLocks
{
public:
    explicit ServedLocks(const store::LockStore& store);

    // Reads the locks again when the store changed since the copy was made (or forget() was
    // called). Throws store::StoreError, leaving the copy as it was.
    void refresh();
    // Makes the next refresh read the locks whatever the store says: after the store was opened
    // again, its change counter starts afresh.
    void forget();

    // The lock in slot, attached or not.
    const locks::Lock* find(std::int64_t slot) const;
    // The first attached lock of the model whose slot is above after.
    const locks::Lock* firstAttached(locks::Model model, std::int64_t after = 0) const;

private:
    const store::LockStore& m_store;
    std::optional<std::int64_t> m_version;
    std::vector<locks::Lock> m_locks; // slot order
};

} // namespace yelk::server

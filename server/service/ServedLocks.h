#pragma once

#include "locks/Lock.h"
#include "store/LockStore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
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
    // From the next refresh on, also finds the locks a published key opens (and logs each as it
    // comes and goes), for a server that reaches the network.
    void watchPublishedKeys();
    // Whether a published key opened the lock in slot at the last refresh; never unless watched.
    bool opensWithPublishedKey(std::int64_t slot) const;
    // Makes the next refresh read the locks whatever the store says: after the store was opened
    // again, its change counter starts afresh.
    void forget();

    // The lock in slot, attached or not.
    const locks::Lock* find(std::int64_t slot) const;
    // The first attached lock of the model whose slot is above after.
    const locks::Lock* firstAttached(locks::Model model, std::int64_t after = 0) const;

private:
    // The slots of locks a published key opens, slot order; what opens is kept per verifier.
    std::vector<std::int64_t> findPublishedKeys(const std::vector<locks::Lock>& locks);

    // A verifier as it decides whether a published key opens it.
    using VerifierId =
        std::tuple<std::vector<std::uint8_t>, std::uint32_t, auth::Digest>; // salt, iterations, stored key

    const store::LockStore& m_store;
    std::optional<std::int64_t> m_version;
    std::vector<locks::Lock> m_locks; // slot order
    bool m_watchPublishedKeys = false;
    std::vector<std::int64_t> m_publishedKeyLocks; // slot order
    // Whether a published key opens each verifier of the store at the last refresh: the key
    // derivations are slow by design, so they are made once per verifier, not per refresh.
    std::map<VerifierId, bool> m_publishedVerifiers;
};

} // namespace yelk::server

#pragma once

#include "AttachedOmbrixLock.h"

#include "com/Variant.h"
#include "lockcomp/OmbrixInterface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace yelk::lockcomp {

// The second-model component's state and rules, apart from how calls reach it: the keys of the
// last FindFirst, the open lock and what its keys grant, and the status of the last action.
// Failed calls throw com::ComponentError (or another exception) with a description the host shows.
//
// Rights: the user key opens a lock, reads every cell and writes the data partition, counter and
// timer; the two safe keys, verified with it at FindFirst, also grant writing the network user.
// A lock opened over the network with the user key alone does not grant that.
class OmbrixSession
{
public:
    // An ombrixStatus code; NoLockOpen until a find.
    std::int16_t status() const { return m_status; }

    // Keeps the keys and opens the first attached second-model lock, in slot order, that accepts
    // all three. The lock open before is let go whether or not one is found.
    void findFirst(OmbrixKeys keys);
    // Opens the next attached second-model lock after the current one that accepts the kept keys.
    // Without an attached lock open there is nothing to go on from: NoLockOpen.
    void findNext();
    // Opens, through the lock server at server ("host" or "host:port"), the first second-model lock
    // served there that accepts userKey, holding one of its network seats until another find or
    // the session's end. An address that cannot be read reaches no server: ServerUnreachable.
    void findNetwork(std::string_view server, SecretText userKey);

    // The cell of kind (an OmbrixDataKind) of the open lock, read from the lock each time: text for
    // kinds 0 to 2, a 32-bit integer for 3 to 7. On-line users (7) are counted only by a lock server.
    // Reading never changes the status.
    com::Variant data(std::int32_t kind);
    // Writes kind 2 (a text), 3, 4 or 5 (an integer of either width) to the open lock. Any failure
    // changes nothing on the lock and leaves a non-zero status.
    void setData(std::int32_t kind, const com::Variant& value);

private:
    void openAttached(std::int64_t after);
    void close(std::int16_t status);
    OpenedLock& openLock();

    // Declared before the lock, which may refer to it.
    LocalLockStore m_store;
    OmbrixKeys m_keys;
    std::unique_ptr<OpenedLock> m_lock;
    std::optional<std::int64_t> m_attachedSlot; // where FindNext goes on from
    bool m_safeKeysAccepted = false;
    std::int16_t m_status = ombrixStatus::NoLockOpen;
};

} // namespace yelk::lockcomp

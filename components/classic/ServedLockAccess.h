#pragma once

#include "LockAccess.h"
#include "common/ServedLock.h"

#include <memory>

namespace yelk::lockcomp {

// The first attached classic lock of a lock server, reached through one connection; from a
// successful logIn the connection holds one of the lock's network seats, until the object goes.
// Every call is bounded by the client's timeouts; a broken exchange fails with SendReceiveError.
class ServedLockAccess final : public LockAccess
{
public:
    // Connects to the server at address and opens its first attached classic lock. Throws
    // LockFailure: NetworkInitError when the address cannot be read or no lock server answers
    // there, AbsenceLock when it has no classic lock attached, LoginPermissionError when every seat
    // of the lock is taken at this moment, SendReceiveError when the exchange breaks.
    static std::unique_ptr<ServedLockAccess> open(std::string_view address);

    // A login that lost the race for the last seat fails with LoginPermissionError. A connection
    // the server has dropped while the operator was typing the key is made again first.
    locks::KeyRole logIn(std::string_view key) override;
    locks::Lock read() override;
    locks::CellValue readCell(locks::ReadableCell cell) override;
    std::optional<std::int32_t> onLineUsers() override;
    void write(locks::Cell cell, const locks::CellValue& value) override;

private:
    ServedLockAccess();

    ServedLock m_lock;
};

} // namespace yelk::lockcomp

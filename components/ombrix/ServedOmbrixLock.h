#pragma once

#include "common/OpenedLock.h"
#include "common/SecretText.h"
#include "common/ServedLock.h"

#include <memory>

namespace yelk::lockcomp {

// A second-model lock served by a lock server, reached through one connection that holds one of
// the lock's network seats for as long as the object lives. Every call is bounded by the client's
// timeouts.
class ServedOmbrixLock final : public OpenedLock
{
public:
    // Connects to the server at address and takes a seat on the first second-model lock served
    // there that accepts userKey as its User key. Throws LockFailure: NoLock when no served lock
    // accepts the key, ServerUnreachable (also for an address that cannot be read), NoFreeSeat or
    // ExchangeBroken.
    static std::unique_ptr<ServedOmbrixLock> open(std::string_view address, const SecretText& userKey);

    locks::Lock read() override;
    locks::CellValue readCell(locks::ReadableCell cell) override;
    std::optional<std::int32_t> onLineUsers() override;
    void write(locks::Cell cell, const locks::CellValue& value) override;

private:
    ServedOmbrixLock();

    ServedLock m_lock;
};

} // namespace yelk::lockcomp

#include "ServedOmbrixLock.h"

#include "lockcomp/OmbrixInterface.h"

namespace yelk::lockcomp {

using netclient::Failure;
using netclient::NetError;

namespace {
std::int16_t statusOf(const NetError& error)
{
    switch (error.failure()) {
    case Failure::NoLock:
    case Failure::WrongKey:
        return ombrixStatus::NoLock;
    case Failure::Unreachable:
        return ombrixStatus::ServerUnreachable;
    case Failure::Exchange:
        return ombrixStatus::ExchangeBroken;
    case Failure::NoSeat:
        return ombrixStatus::NoFreeSeat;
    case Failure::LockGone:
        return ombrixStatus::LockGone;
    case Failure::ReadOnly:
        return ombrixStatus::NotPermitted;
    case Failure::InvalidData:
        return ombrixStatus::InvalidData;
    case Failure::WriteFailed:
        return ombrixStatus::WriteFailed;
    }
    return ombrixStatus::ExchangeBroken;
}

} // namespace

ServedOmbrixLock::ServedOmbrixLock() : m_lock(statusOf) {}

std::unique_ptr<ServedOmbrixLock> ServedOmbrixLock::open(std::string_view address, const SecretText& userKey)
{
    std::unique_ptr<ServedOmbrixLock> lock(new ServedOmbrixLock);
    lock->m_lock.open(address, locks::Model::Ombrix);
    lock->m_lock.login(userKey.text());
    return lock;
}

locks::Lock ServedOmbrixLock::read()
{
    return m_lock.read();
}

std::optional<std::int32_t> ServedOmbrixLock::onLineUsers()
{
    return m_lock.onLineUsers();
}

void ServedOmbrixLock::write(locks::Cell cell, const locks::CellValue& value)
{
    m_lock.write(cell, value);
}

} // namespace yelk::lockcomp

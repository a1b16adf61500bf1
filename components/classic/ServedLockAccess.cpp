#include "ServedLockAccess.h"

#include "ClassicStatus.h"

#include "lockcomp/YelkInterface.h"

#include <string>

namespace yelk::lockcomp {

ServedLockAccess::ServedLockAccess() : m_lock(classicStatusOf) {}

std::unique_ptr<ServedLockAccess> ServedLockAccess::open(std::string_view address)
{
    std::unique_ptr<ServedLockAccess> access(new ServedLockAccess);
    const auto locks = access->m_lock.open(address, locks::Model::Classic);
    if (locks.empty())
        throw LockFailure(yelkStatus::AbsenceLock, "The lock server offered no classic lock");
    if (!locks.front().seatFree())
        throw LockFailure(yelkStatus::LoginPermissionError, "All " + std::to_string(locks.front().seats) +
                                                                " network seats of the lock are taken");
    return access;
}

locks::KeyRole ServedLockAccess::logIn(std::string_view key)
{
    return m_lock.login(key).role;
}

locks::Lock ServedLockAccess::read()
{
    return m_lock.read();
}

locks::CellValue ServedLockAccess::readCell(locks::ReadableCell cell)
{
    return m_lock.readCell(cell);
}

std::optional<std::int32_t> ServedLockAccess::onLineUsers()
{
    return m_lock.onLineUsers();
}

void ServedLockAccess::write(locks::Cell cell, const locks::CellValue& value)
{
    m_lock.write(cell, value);
}

} // namespace yelk::lockcomp

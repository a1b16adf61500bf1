/*
 * Puts a lock-server connection behind the OpenedLock interface by forwarding to one ServedLock,
 * built with this component's status mapping. Objects come only from open, which connects first
 * and then logs in.
 */
#include "ServedOmbrixLock.h"

#include "OmbrixStatus.h"

namespace yelk::lockcomp {

ServedOmbrixLock::ServedOmbrixLock() : m_lock(ombrixStatusOf) {}

std::unique_ptr<ServedOmbrixLock> ServedOmbrixLock::open(std::string_view address, const SecretText& userKey)
{
    // The constructor is private, so make_unique cannot call it. If a later step throws, the
    // pointer frees the object.
    std::unique_ptr<ServedOmbrixLock> lock(new ServedOmbrixLock);
    lock->m_lock.open(address, locks::Model::Ombrix);
    lock->m_lock.login(userKey.text());
    return lock;
}

locks::Lock ServedOmbrixLock::read()
{
    return m_lock.read();
}

locks::CellValue ServedOmbrixLock::readCell(locks::ReadableCell cell)
{
    return m_lock.readCell(cell);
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

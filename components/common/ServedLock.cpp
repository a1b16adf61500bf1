/*
 * Wraps the calls to the lock-server client so that its errors leave as LockFailure with the
 * status code the owner chose. open comes first, then login; reads and writes act on the lock that
 * login was granted.
 */
#include "common/ServedLock.h"

#include "netclient/ServerAddress.h"

namespace yelk::lockcomp {

// Only NetError is translated; other exceptions pass through unchanged. Defined before its callers
// because its auto return type must be deduced first.
template <class Call> auto ServedLock::reach(Call&& call)
{
    try {
        return call();
    } catch (const netclient::NetError& error) {
        throw LockFailure(m_statusOf(error.failure()), error.what());
    }
}

std::vector<netclient::OpenedLock> ServedLock::open(std::string_view address, locks::Model model)
{
    return reach([&] {
        m_client.connect(netclient::ServerAddress::parse(address));
        return m_client.open(model);
    });
}

netclient::Grant ServedLock::login(std::string_view key)
{
    return reach([&] { return m_client.login(key); });
}

locks::Lock ServedLock::read()
{
    return reach([&] { return m_client.read().lock; });
}

locks::CellValue ServedLock::readCell(locks::ReadableCell cell)
{
    return locks::cellValue(read(), cell);
}

std::int32_t ServedLock::onLineUsers()
{
    return reach([&] { return m_client.read().onLineUsers; });
}

void ServedLock::write(locks::Cell cell, const locks::CellValue& value)
{
    reach([&] { m_client.write(cell, value); });
}

} // namespace yelk::lockcomp

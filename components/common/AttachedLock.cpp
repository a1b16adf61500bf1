#include "common/AttachedLock.h"

#include <string>
#include <utility>

namespace yelk::lockcomp {

store::LockStore& LocalLockStore::get()
{
    if (!m_store)
        m_store = std::make_unique<store::LockStore>(store::LockStore::defaultPath());
    return *m_store;
}

locks::Lock AttachedLock::read()
{
    return present();
}

locks::CellValue AttachedLock::readCell(locks::ReadableCell cell)
{
    auto read = m_locks.readCell(m_slot, cell);
    requireAttached(read ? std::optional(read->attached) : std::nullopt);
    return std::move(read->value);
}

void AttachedLock::write(locks::Cell cell, const locks::CellValue& value)
{
    try {
        present();
        m_locks.write(m_slot, cell, value);
    } catch (const store::LockError& error) {
        present(); // a lock detached or removed since the check is gone, not refusing the value
        throw LockFailure(m_failures.invalidData, error.what());
    } catch (const store::StoreError& error) {
        throw LockFailure(m_failures.writeFailed,
                          std::string("The lock could not be written: ") + error.what());
    }
}

locks::Lock AttachedLock::present()
{
    auto lock = m_locks.lock(m_slot);
    requireAttached(lock ? std::optional(lock->attached) : std::nullopt);
    return *std::move(lock);
}

void AttachedLock::requireAttached(std::optional<bool> attached) const
{
    if (!attached)
        throw LockFailure(m_failures.gone, m_failures.removed);
    if (!*attached)
        throw LockFailure(m_failures.gone, m_failures.detached);
}

} // namespace yelk::lockcomp

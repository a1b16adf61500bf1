#include "common/AttachedLock.h"

#include <string>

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
    if (!lock)
        throw LockFailure(m_failures.gone, m_failures.removed);
    if (!lock->attached)
        throw LockFailure(m_failures.gone, m_failures.detached);
    return *lock;
}

} // namespace yelk::lockcomp

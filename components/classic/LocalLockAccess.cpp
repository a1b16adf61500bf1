#include "LocalLockAccess.h"

#include "lockcomp/YelkInterface.h"

#include <array>

namespace yelk::lockcomp {

using locks::KeyRole;

std::unique_ptr<LocalLockAccess> LocalLockAccess::firstAttached(store::LockStore& locks,
                                                                std::optional<locks::Interface> interface,
                                                                std::int64_t after)
{
    const auto lock = locks.firstAttached(locks::Model::Classic, interface, after);
    return lock ? std::make_unique<LocalLockAccess>(locks, lock->slot) : nullptr;
}

std::optional<KeyRole> LocalLockAccess::matchKey(std::string_view key) const
{
    static constexpr std::array roles{KeyRole::ReadWrite, KeyRole::Read};
    return m_locks.matchKey(m_slot, key, roles);
}

KeyRole LocalLockAccess::logIn(std::string_view key)
{
    if (const auto lock = m_locks.lock(m_slot); !lock || !lock->attached) {
        if (firstAttached(m_locks, std::nullopt))
            throw LockFailure(yelkStatus::LockChange,
                              "The opened lock is gone and another classic lock is attached in its place");
        throw LockFailure(yelkStatus::AbsenceLock, "The opened lock is gone and no classic lock is attached");
    }
    if (const auto role = matchKey(key))
        return *role;
    throw LockFailure(yelkStatus::UserKeyError,
                      "The key opens neither the read nor the read/write role of the lock");
}

locks::Lock LocalLockAccess::read()
{
    return present();
}

void LocalLockAccess::write(locks::Cell cell, const locks::CellValue& value)
{
    try {
        present();
        m_locks.write(m_slot, cell, value);
    } catch (const store::LockError& error) {
        present(); // a lock detached or removed since the check is gone, not refusing the value
        throw LockFailure(yelkStatus::InvalidData, error.what());
    } catch (const store::StoreError& error) {
        throw LockFailure(yelkStatus::WritingError,
                          std::string("The lock could not be written: ") + error.what());
    }
}

locks::Lock LocalLockAccess::present()
{
    auto lock = m_locks.lock(m_slot);
    if (!lock)
        throw LockFailure(yelkStatus::LockChange, "The opened lock has been removed: open a lock again");
    if (!lock->attached)
        throw LockFailure(yelkStatus::LockChange,
                          "The opened lock is no longer attached: attach it or open another lock");
    return *lock;
}

} // namespace yelk::lockcomp

#include "LocalLockAccess.h"

#include <array>

namespace yelk::lockcomp {

using store::KeyRole;

std::optional<store::Lock> LocalLockAccess::firstAttached(std::optional<store::Interface> interface,
                                                          std::int64_t after)
{
    return store().firstAttached(store::Model::Classic, interface, after);
}

std::optional<store::Lock> LocalLockAccess::lock(std::int64_t slot)
{
    auto found = store().lock(slot);
    if (found && found->model != store::Model::Classic)
        return std::nullopt;
    return found;
}

std::optional<KeyRole> LocalLockAccess::matchKey(std::int64_t slot, std::string_view key)
{
    static constexpr std::array roles{KeyRole::ReadWrite, KeyRole::Read};
    return store().matchKey(slot, key, roles);
}

void LocalLockAccess::write(std::int64_t slot, store::Cell cell, const store::CellValue& value)
{
    store().write(slot, cell, value);
}

store::LockStore& LocalLockAccess::store()
{
    if (!m_store)
        m_store = std::make_unique<store::LockStore>(store::LockStore::defaultPath());
    return *m_store;
}

} // namespace yelk::lockcomp

#pragma once

#include "LockAccess.h"

#include <memory>

namespace yelk::lockcomp {

// The classic locks of the lock store at LockStore::defaultPath(), opened on first use so that a
// store that cannot be opened fails the call that needs it rather than the component's creation.
class LocalLockAccess final : public LockAccess
{
public:
    std::optional<store::Lock> firstAttached(std::optional<store::Interface> interface,
                                             std::int64_t after) override;
    std::optional<store::Lock> lock(std::int64_t slot) override;
    std::optional<store::KeyRole> matchKey(std::int64_t slot, std::string_view key) override;
    void write(std::int64_t slot, store::Cell cell, const store::CellValue& value) override;

private:
    store::LockStore& store();

    std::unique_ptr<store::LockStore> m_store;
};

} // namespace yelk::lockcomp

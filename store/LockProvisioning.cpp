// Provisioning, for the admin tool: adding, changing and removing locks and their keys. Each change
// is one transaction; verifiers are made before it opens.
#include "store/LockStoreImpl.h"

#include <algorithm>

namespace yelk::store {

namespace {

void checkRoles(Model model, std::span<const PreparedKey> keys)
{
    const auto roles = locks::rolesOf(model);
    for (const PreparedKey& key : keys) {
        if (std::ranges::find(roles, key.role) == roles.end()) {
            std::string known;
            for (KeyRole role : roles)
                known += (known.empty() ? "" : ", ") + std::string(locks::roleName(role));
            throw LockError("A " + std::string(locks::modelName(model)) + " lock has no " +
                            std::string(locks::roleName(key.role)) + " key (its keys: " + known + ")");
        }
    }
}

// The salt new keys take: the store's, a fresh one while it has no key. One salt for the whole store
// lets the server tell one key's proofs for several locks and roles from guesses.
std::vector<std::uint8_t> saltForNewKeys(const LockStore& store)
{
    if (auto salt = store.keySalt())
        return std::move(*salt);
    return auth::randomSalt();
}

} // namespace

std::vector<PreparedKey> prepareKeys(std::span<const NewKey> keys, const std::vector<std::uint8_t>& salt)
{
    std::vector<PreparedKey> prepared;
    for (const NewKey& key : keys) {
        const std::string role(locks::roleName(key.role));
        if (!locks::isValidKey(key.key))
            throw LockError("The " + role + " key must be " + std::to_string(locks::minKeyDigits) + " to " +
                            std::to_string(locks::maxKeyDigits) + " hexadecimal digits");
        for (const PreparedKey& earlier : prepared) {
            if (earlier.role == key.role)
                throw LockError("The " + role + " key is given more than once");
        }
        prepared.push_back({key.role, auth::makeVerifier(key.key, salt), static_cast<int>(key.key.size())});
        checkVerifier(prepared.back().verifier); // the store's salt, which a new key takes
    }
    return prepared;
}

void bindLockCells(Query& row, int first, const Lock& lock)
{
    row.bind(first, locks::modelName(lock.model))
        .bind(first + 1, locks::interfaceName(lock.interface))
        .bind(first + 2, std::int64_t(lock.attached))
        .bind(first + 3, lock.serialNumber)
        .bind(first + 4, lock.specialId)
        .bind(first + 5, lock.dataPartition)
        .bind(first + 6, lock.counter)
        .bind(first + 7, lock.timer)
        .bind(first + 8, lock.ntUser)
        .bind(first + 9, lock.ntUserMax);
}

std::int64_t insertLock(Database& db, const Lock& lock, std::span<const PreparedKey> keys)
{
    {
        Query row = db.query(Statement::InsertLock);
        bindLockCells(row, 1, lock);
        row.step();
    }
    const std::int64_t slot = db.lastInsertId();
    if (slot > maxSlot)
        throw LockError("The lock store has given out its last slot, " + std::to_string(maxSlot));
    for (const PreparedKey& key : keys)
        storeKey(db, slot, key);
    return slot;
}

void storeKey(Database& db, std::int64_t slot, const PreparedKey& key)
{
    Query row = db.query(Statement::ReplaceKey);
    row.bind(1, slot)
        .bind(2, locks::roleName(key.role))
        .bind(3, key.verifier.salt)
        .bind(4, std::int64_t(key.verifier.iterations))
        .bind(5, key.verifier.storedKey)
        .bind(6, key.verifier.serverKey);
    if (key.digits)
        row.bind(7, std::int64_t(*key.digits));
    else
        row.bindNull(7);
    row.step();
}

void rewriteLock(Database& db, const Lock& lock)
{
    Query row = db.query(Statement::UpdateLockRow);
    row.bind(1, lock.slot)
        .bind(2, lock.serialNumber)
        .bind(3, lock.specialId)
        .bind(4, lock.dataPartition)
        .bind(5, lock.counter)
        .bind(6, lock.timer)
        .bind(7, lock.ntUser)
        .bind(8, lock.ntUserMax);
    row.step();
}

void storeAttached(Database& db, std::int64_t slot, bool attached)
{
    Query row = db.query(Statement::UpdateAttached);
    row.bind(1, slot).bind(2, std::int64_t(attached)).step();
}

std::int64_t LockStore::addLock(const Lock& lock, std::span<const NewKey> keys)
{
    checkLock(lock);
    const auto prepared = prepareKeys(keys, saltForNewKeys(*this));
    checkRoles(lock.model, prepared);

    Transaction transaction(impl().db);
    const std::int64_t slot = insertLock(impl().db, lock, prepared);
    transaction.commit();
    return slot;
}

void LockStore::removeLock(std::int64_t slot)
{
    Transaction transaction(impl().db);
    impl().db.query(Statement::DeleteLock).bind(1, slot).step(); // its keys go with it
    if (impl().db.changes() == 0)
        throw LockError(noLock(slot));
    transaction.commit();
}

void LockStore::setAttached(std::int64_t slot, bool attached)
{
    Transaction transaction(impl().db);
    storeAttached(impl().db, slot, attached);
    if (impl().db.changes() == 0)
        throw LockError(noLock(slot));
    transaction.commit();
}

void LockStore::updateLock(std::int64_t slot, const LockUpdate& update, std::span<const NewKey> keys)
{
    if (update.serialNumber)
        checkSerialNumber(*update.serialNumber);
    if (update.specialId)
        checkSpecialId(*update.specialId);
    if (update.dataPartition)
        checkDataPartition(*update.dataPartition);
    const auto prepared = prepareKeys(keys, saltForNewKeys(*this));

    Transaction transaction(impl().db);
    Lock lock = requireLock(impl().db, slot);
    checkRoles(lock.model, prepared);
    lock.serialNumber = update.serialNumber.value_or(lock.serialNumber);
    lock.specialId = update.specialId.value_or(lock.specialId);
    lock.dataPartition = update.dataPartition.value_or(lock.dataPartition);
    lock.counter = update.counter.value_or(lock.counter);
    lock.timer = update.timer.value_or(lock.timer);
    lock.ntUser = update.ntUser.value_or(lock.ntUser);
    lock.ntUserMax = update.ntUserMax.value_or(lock.ntUserMax);
    checkNtUser(lock.ntUser, lock.ntUserMax);
    rewriteLock(impl().db, lock);
    for (const PreparedKey& key : prepared)
        storeKey(impl().db, slot, key);
    transaction.commit();
}

void LockStore::setKey(std::int64_t slot, const NewKey& key)
{
    updateLock(slot, LockUpdate{}, std::span(&key, 1));
}

std::vector<std::int64_t> LockStore::provision(std::span<const Lock> changed, std::span<const NewLock> added)
{
    for (const Lock& lock : changed)
        checkLock(lock);
    // Read once: a store with no key yet would give each lock a fresh salt of its own.
    const auto salt = saltForNewKeys(*this);
    std::vector<std::vector<PreparedKey>> keys;
    for (const NewLock& entry : added) {
        checkLock(entry.lock);
        keys.push_back(prepareKeys(entry.keys, salt));
        checkRoles(entry.lock.model, keys.back());
    }

    Transaction transaction(impl().db);
    for (const Lock& lock : changed) {
        const Lock current = requireLock(impl().db, lock.slot);
        if (current.model != lock.model || current.interface != lock.interface)
            throw LockError("Slot " + std::to_string(lock.slot) + " holds a lock of kind " +
                            locks::kindName(current.model, current.interface) + ", not " +
                            locks::kindName(lock.model, lock.interface));
        rewriteLock(impl().db, lock);
        storeAttached(impl().db, lock.slot, lock.attached);
    }
    std::vector<std::int64_t> slots;
    for (std::size_t i = 0; i < added.size(); ++i)
        slots.push_back(insertLock(impl().db, added[i].lock, keys[i]));
    transaction.commit();
    return slots;
}

} // namespace yelk::store

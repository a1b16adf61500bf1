// The emulated hardware: opening a store, reading its locks and key verifiers, writing cells.
#include "store/LockStoreImpl.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace yelk::store {

namespace {

template <class Enum> Enum parsedColumn(std::optional<Enum> value, const std::filesystem::path& path)
{
    if (!value)
        throw StoreError("The lock store " + path.string() + " holds a lock of an unknown kind");
    return *value;
}

// A row of the locks table's columns, in their order.
Lock readLock(const Query& row, const std::filesystem::path& path)
{
    Lock lock;
    lock.slot = row.integer(0);
    lock.model = parsedColumn(locks::parseModel(row.text(1)), path);
    lock.interface = parsedColumn(locks::parseInterface(row.text(2)), path);
    lock.attached = row.integer(3) != 0;
    lock.serialNumber = row.text(4);
    lock.specialId = row.text(5);
    lock.dataPartition = row.text(6);
    lock.counter = static_cast<std::int32_t>(row.integer(7));
    lock.timer = static_cast<std::int32_t>(row.integer(8));
    lock.ntUser = static_cast<std::int32_t>(row.integer(9));
    lock.ntUserMax = static_cast<std::int32_t>(row.integer(10));
    return lock;
}

Statement selectOf(ReadableCell cell)
{
    switch (cell) {
    case ReadableCell::SerialNumber:
        return Statement::SelectSerialNumber;
    case ReadableCell::SpecialId:
        return Statement::SelectSpecialId;
    case ReadableCell::DataPartition:
        return Statement::SelectDataPartition;
    case ReadableCell::Counter:
        return Statement::SelectCounter;
    case ReadableCell::Timer:
        return Statement::SelectTimer;
    case ReadableCell::NtUser:
        return Statement::SelectNtUser;
    case ReadableCell::NtUserMax:
        return Statement::SelectNtUserMax;
    }
    throw LockError("There is no such cell");
}

void checkCellValue(Cell cell, const CellValue& value)
{
    const bool isText = cell == Cell::DataPartition;
    if (std::holds_alternative<std::string>(value) != isText)
        throw LockError(isText ? "The data partition takes text" : "This cell takes a number");
    if (isText)
        checkDataPartition(std::get<std::string>(value));
}

Statement updateOf(Cell cell)
{
    switch (cell) {
    case Cell::DataPartition:
        return Statement::UpdateDataPartition;
    case Cell::Counter:
        return Statement::UpdateCounter;
    case Cell::Timer:
        return Statement::UpdateTimer;
    case Cell::NtUser:
        return Statement::UpdateNtUser;
    }
    throw LockError("There is no such cell");
}

// Why a single-cell write changed nothing.
[[noreturn]] void explainRefusedWrite(Database& db, const CellWrite& write)
{
    Query row = db.query(Statement::SelectWriteState);
    row.bind(1, write.slot);
    if (!row.step())
        throw LockError(noLock(write.slot));
    if (row.integer(0) == 0)
        throw LockError("The lock in slot " + std::to_string(write.slot) + " is not attached");
    if (write.cell == Cell::NtUser)
        checkNtUser(std::get<std::int32_t>(write.value), static_cast<std::int32_t>(row.integer(1)));
    throw StoreError("The lock store did not take the write to slot " + std::to_string(write.slot));
}

// One cell write, its value checked, inside the open transaction; throws LockError when the lock
// cannot take it.
void apply(Database& db, const CellWrite& write)
{
    {
        Query update = db.query(updateOf(write.cell));
        update.bind(1, write.slot);
        std::visit([&](const auto& cellValue) { update.bind(2, cellValue); }, write.value);
        update.step();
    }
    if (db.changes() == 0)
        explainRefusedWrite(db, write);
}

} // namespace

std::string noLock(std::int64_t slot)
{
    return "There is no lock in slot " + std::to_string(slot);
}

std::optional<Lock> findLock(Database& db, std::int64_t slot)
{
    Query row = db.query(Statement::SelectLock);
    row.bind(1, slot);
    if (!row.step())
        return std::nullopt;
    return readLock(row, db.path());
}

Lock requireLock(Database& db, std::int64_t slot)
{
    auto lock = findLock(db, slot);
    if (!lock)
        throw LockError(noLock(slot));
    return *lock;
}

std::filesystem::path LockStore::defaultPath()
{
    if (const char* path = std::getenv("YELK_LOCK_STORE"); path && *path)
        return path;
    const std::filesystem::path relative = std::filesystem::path("yelk-sarnet") / "locks.db";
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && std::filesystem::path(data).is_absolute())
        return data / relative;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home)
        throw StoreError("Cannot find the home folder for the lock store; set YELK_LOCK_STORE to its path");
    return std::filesystem::path(home) / ".local" / "share" / relative;
}

LockStore::LockStore(const std::filesystem::path& path, Open mode) : m_path(path)
{
    if (mode == Open::MustExist && !std::filesystem::exists(path))
        throw StoreError("There is no lock store at " + path.string() +
                         " (create one with \"yelk-lockadmin init\")");
    m_impl = std::make_unique<Impl>(path, mode);
}

LockStore::~LockStore() = default;

bool LockStore::createdTables() const
{
    return impl().createdTables;
}

const std::filesystem::path& LockStore::path() const
{
    return m_path;
}

std::optional<std::filesystem::path> LockStore::movedFile()
{
    return m_impl ? m_impl->db.movedFile() : m_path;
}

void LockStore::close() noexcept
{
    if (m_impl)
        m_impl->db.abandonLog();
    m_impl.reset();
}

void LockStore::reopen()
{
    close();
    m_impl = std::make_unique<Impl>(m_path, Open::MustExist);
}

LockStore::Impl& LockStore::impl() const
{
    if (!m_impl)
        throw StoreError("The lock store " + m_path.string() + " is closed: it could not be opened again");
    return *m_impl;
}

std::vector<Lock> LockStore::locks() const
{
    std::vector<Lock> result;
    Query rows = impl().db.query(Statement::SelectLocks);
    while (rows.step())
        result.push_back(readLock(rows, path()));
    return result;
}

std::int64_t LockStore::dataVersion() const
{
    return impl().db.dataVersion();
}

std::optional<Lock> LockStore::lock(std::int64_t slot) const
{
    return findLock(impl().db, slot);
}

std::optional<CellRead> LockStore::readCell(std::int64_t slot, ReadableCell cell) const
{
    Query row = impl().db.query(selectOf(cell));
    row.bind(1, slot);
    if (!row.step())
        return std::nullopt;
    const bool attached = row.integer(0) != 0;
    if (locks::holdsText(cell))
        return CellRead{attached, row.text(1)};
    return CellRead{attached, static_cast<std::int32_t>(row.integer(1))};
}

std::optional<Lock> LockStore::firstAttached(Model model, std::optional<Interface> interface,
                                             std::int64_t after) const
{
    Query row = impl().db.query(Statement::SelectFirstAttached);
    row.bind(1, locks::modelName(model)).bind(2, after);
    if (interface)
        row.bind(3, locks::interfaceName(*interface));
    else
        row.bindNull(3);
    if (!row.step())
        return std::nullopt;
    return readLock(row, path());
}

std::optional<KeyRole> LockStore::matchKey(std::int64_t slot, std::string_view key,
                                           std::span<const KeyRole> roles) const
{
    for (KeyRole role : roles) {
        if (const auto stored = verifier(slot, role); stored && auth::verify(*stored, key))
            return role;
    }
    return std::nullopt;
}

std::optional<int> LockStore::keyDigits(std::int64_t slot, KeyRole role) const
{
    Query row = impl().db.query(Statement::SelectKeyDigits);
    row.bind(1, slot).bind(2, locks::roleName(role));
    if (!row.step() || row.isNull(0))
        return std::nullopt;
    return static_cast<int>(row.integer(0));
}

std::optional<std::vector<std::uint8_t>> LockStore::keySalt() const
{
    Query row = impl().db.query(Statement::SelectKeySalt);
    if (!row.step())
        return std::nullopt;
    return row.blob(0);
}

std::optional<auth::Verifier> LockStore::verifier(std::int64_t slot, KeyRole role) const
{
    Query row = impl().db.query(Statement::SelectVerifier);
    row.bind(1, slot).bind(2, locks::roleName(role));
    if (!row.step())
        return std::nullopt;
    auth::Verifier verifier;
    verifier.salt = row.blob(0);
    verifier.iterations = static_cast<std::uint32_t>(row.integer(1));
    const auto stored = row.blob(2);
    const auto server = row.blob(3);
    if (stored.size() != verifier.storedKey.size() || server.size() != verifier.serverKey.size())
        throw StoreError("The lock store " + path().string() + " holds a damaged key verifier");
    std::ranges::copy(stored, verifier.storedKey.begin());
    std::ranges::copy(server, verifier.serverKey.begin());
    return verifier;
}

void LockStore::write(std::int64_t slot, Cell cell, const CellValue& value)
{
    const CellWrite single{slot, cell, value};
    const WriteResult result = writeAll(std::span(&single, 1)).front();
    if (result.outcome == WriteResult::Outcome::Refused)
        throw LockError(result.message);
    if (result.outcome == WriteResult::Outcome::Failed)
        throw StoreError(result.message);
}

std::vector<WriteResult> LockStore::writeAll(std::span<const CellWrite> writes)
{
    using Outcome = WriteResult::Outcome;
    std::vector<WriteResult> results(writes.size());
    // Values that no lock can hold are refused before the store is locked.
    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            checkCellValue(writes[i].cell, writes[i].value);
            checked.push_back(i);
        } catch (const LockError& error) {
            results[i] = {Outcome::Refused, error.what()};
        }
    }
    if (checked.empty())
        return results;
    const auto failTaken = [&](const std::string& why) {
        for (WriteResult& result : results) {
            if (result.outcome == Outcome::Written)
                result = {Outcome::Failed, why};
        }
    };
    try {
        Transaction transaction(impl().db);
        // Each write is one statement, which SQLite applies whole or undoes by itself when it fails,
        // so a refused or failed write leaves the others in the transaction as they were.
        for (const std::size_t i : checked) {
            try {
                apply(impl().db, writes[i]);
            } catch (const LockError& error) {
                results[i] = {Outcome::Refused, error.what()};
            } catch (const StoreError& error) {
                if (!impl().db.inTransaction())
                    throw; // SQLite gave the whole transaction up
                results[i] = {Outcome::Failed, error.what()};
            }
        }
        transaction.commit();
    } catch (const StoreError& error) {
        failTaken(error.what());
    } catch (const std::exception& error) {
        failTaken(std::string("The lock store failed: ") + error.what());
    }
    return results;
}

} // namespace yelk::store

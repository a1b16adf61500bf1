/*
 * Keeps at most one open lock, with the keys, the slot and the status that go with it. The finds
 * close the former lock before they look for a new one; data and setData then act on the open lock
 * through OpenedLock, whether it is attached or served. m_attachedSlot is set only for an attached
 * lock, where it is both the starting point for findNext and the sign that a write is local. Finds
 * and setData set the status, while data leaves it alone.
 */
#include "OmbrixSession.h"

#include "ServedOmbrixLock.h"
#include "common/DispatchTable.h"

#include "com/ComponentSupport.h"
#include "convert/WideText.h"

#include <array>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace yelk::lockcomp {

using com::ComponentError;
using com::Variant;
using convert::toUtf16;
using convert::toUtf8;

namespace {
// The cells GetData reads, kinds 0 to 6 in order; kind 7, the on-line users, is the server's count.
constexpr std::array readableCells{locks::ReadableCell::SerialNumber,  locks::ReadableCell::SpecialId,
                                   locks::ReadableCell::DataPartition, locks::ReadableCell::Counter,
                                   locks::ReadableCell::Timer,         locks::ReadableCell::NtUser,
                                   locks::ReadableCell::NtUserMax};
// Ties the table to the kinds: 7 - 0 = 7 entries, one for each kind below OmbrixOnLineUser. The
// order of the entries is not checked.
static_assert(readableCells.size() == OmbrixOnLineUser - OmbrixSerialNumber);

// The cells SetData writes, kinds 2 to 5 in order.
struct WritableCell
{
    locks::Cell cell;
    std::string_view name;
};
constexpr std::array<WritableCell, 4> writableCells{{{locks::Cell::DataPartition, "data partition"},
                                                     {locks::Cell::Counter, "counter"},
                                                     {locks::Cell::Timer, "timer"},
                                                     {locks::Cell::NtUser, "network user"}}};

struct CellWrite
{
    locks::Cell cell;
    locks::CellValue value;
};

// The cell and value SetData asks for; fails with InvalidData for a kind it cannot write and a
// value of the wrong type.
CellWrite cellWrite(std::int32_t kind, const Variant& value)
{
    if (kind < OmbrixDataPartition || kind > OmbrixNetworkUser)
        throw LockFailure(ombrixStatus::InvalidData, "SetData writes cell kinds 2 to 5 (data partition, "
                                                     "counter, timer, network user), not " +
                                                         std::to_string(kind));
    // The range check above keeps the index within 0 to 3; kind 3 gives 3 - 2 = 1, the counter.
    const WritableCell& target = writableCells[static_cast<std::size_t>(kind - OmbrixDataPartition)];
    const auto wrongType = [&](const std::string& wanted) {
        return LockFailure(ombrixStatus::InvalidData, "SetData: the " + std::string(target.name) + " takes " +
                                                          wanted + ", not " + describeType(value.type()));
    };
    if (target.cell == locks::Cell::DataPartition) {
        if (value.type() != Variant::Type::Text)
            throw wrongType("a text");
        return {target.cell, toUtf8(value.toText())};
    }
    const auto number = integerOf(value);
    if (!number)
        throw wrongType("an integer");
    return {target.cell, *number};
}
} // namespace

void OmbrixSession::findFirst(OmbrixKeys keys)
{
    m_keys = std::move(keys);
    openAttached(0);
}

void OmbrixSession::findNext()
{
    // The slot is empty after a served lock and after a find that opened nothing, so findNext does
    // not start over. With matching locks in slots 2 and 5, findFirst opens 2, findNext opens 5,
    // the next findNext leaves status 1, and the one after that status 2.
    if (!m_attachedSlot) {
        close(ombrixStatus::NoLockOpen);
        return;
    }
    openAttached(*m_attachedSlot);
}

void OmbrixSession::findNetwork(std::string_view server, SecretText userKey)
{
    // Set beforehand, so this status stays if something other than a LockFailure escapes from
    // open.
    close(ombrixStatus::ServerUnreachable);
    m_keys = {}; // FindNext cannot go on from a served lock: the kept keys serve nothing now
    try {
        m_lock = ServedOmbrixLock::open(server, userKey);
    } catch (const LockFailure& failure) {
        // Like a find that opens no attached lock, the outcome is the status alone.
        m_status = failure.status();
        return;
    }
    m_status = ombrixStatus::Success;
}

void OmbrixSession::openAttached(std::int64_t after)
{
    // Closing first means that a store error leaves no lock open, with status NoLock. after is a
    // copy, so clearing m_attachedSlot does not disturb it.
    close(ombrixStatus::NoLock);
    auto lock = AttachedOmbrixLock::findFirst(m_store.get(), m_keys, after);
    if (!lock)
        return;
    // Read before the move below, which empties lock.
    m_attachedSlot = lock->slot();
    m_safeKeysAccepted = true;
    m_lock = std::move(lock);
    m_status = ombrixStatus::Success;
}

void OmbrixSession::close(std::int16_t status)
{
    m_lock.reset();
    m_attachedSlot.reset();
    m_safeKeysAccepted = false;
    m_status = status;
}

OpenedLock& OmbrixSession::openLock()
{
    if (!m_lock)
        throw LockFailure(ombrixStatus::NoLockOpen,
                          "No lock is open: find a lock with Find First Ombrix or Find Network Ombrix and "
                          "check that the status is 0");
    return *m_lock;
}

Variant OmbrixSession::data(std::int32_t kind)
{
    // Checked first, because kind becomes an index into readableCells; 7 passes too, but is
    // answered before the lookup.
    if (kind < OmbrixSerialNumber || kind > OmbrixOnLineUser)
        throw ComponentError("GetData: there is no cell kind " + std::to_string(kind) +
                                 "; the kinds are 0 to 7",
                             com::result::invalidArgument);
    OpenedLock& lock = openLock();
    if (kind == OmbrixOnLineUser) {
        // An empty count means that no server serves the lock; it is reported as an error, not as
        // 0 users.
        const auto users = lock.onLineUsers();
        if (!users)
            throw ComponentError(
                "On-line users are counted by a lock server: open the lock with Find Network "
                "Ombrix to read them");
        return *users;
    }
    const locks::CellValue value =
        lock.readCell(readableCells[static_cast<std::size_t>(kind - OmbrixSerialNumber)]);
    if (const auto* text = std::get_if<std::string>(&value))
        return toUtf16(*text);
    return std::get<std::int32_t>(value);
}

void OmbrixSession::setData(std::int32_t kind, const Variant& value)
{
    try {
        // Checked before the lock, so a bad kind or value gives InvalidData even when no lock is
        // open.
        const CellWrite write = cellWrite(kind, value);
        OpenedLock& lock = openLock();
        // Find First Ombrix opens a lock attached here with all three keys; Find Network Ombrix one
        // behind a server with the user key alone.
        using enum locks::KeyRole;
        static constexpr std::array allKeys{User, Safe1, Safe2};
        static constexpr std::array userKey{User};
        const auto granted = m_safeKeysAccepted ? std::span<const locks::KeyRole>(allKeys) : userKey;
        const auto reach = m_attachedSlot ? locks::Reach::Local : locks::Reach::Network;
        if (!locks::mayWrite(locks::Model::Ombrix, write.cell, granted, reach))
            throw LockFailure(ombrixStatus::NotPermitted,
                              "The network user can be written only on a lock opened with Find First Ombrix, "
                              "whose two safe keys grant it; the user key alone does not");
        lock.write(write.cell, write.value);
    } catch (const LockFailure& failure) {
        // The lock stays open after a refused or failed write. The status is stored here because
        // the ComponentError is given just the message.
        m_status = failure.status();
        throw ComponentError(failure.what());
    } catch (...) {
        // Any other exception counts as a failed write and travels on unchanged.
        m_status = ombrixStatus::WriteFailed;
        throw;
    }
    m_status = ombrixStatus::Success;
}

} // namespace yelk::lockcomp

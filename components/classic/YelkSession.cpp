#include "YelkSession.h"

#include "ClassicStatus.h"
#include "ServedLockAccess.h"

#include "com/ComponentSupport.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <variant>

namespace yelk::lockcomp {

using com::ComponentError;

namespace {
YelkSession::Access accessOf(locks::KeyRole role)
{
    return role == locks::KeyRole::ReadWrite ? YelkSession::Access::ReadWrite : YelkSession::Access::Read;
}
} // namespace

void YelkSession::initialize()
{
    openLocal(LocalLockAccess::firstAttached(m_store.get(), std::nullopt), Access::None);
}

void YelkSession::setUserKey(std::string key)
{
    m_key = SecretText(std::move(key));
}

void YelkSession::showInfo()
{
    m_access = Access::None;
    if (!m_lock) {
        m_status = yelkStatus::AbsenceLock;
        return;
    }
    try {
        m_access = accessOf(m_lock->logIn(m_key.text()));
        m_status = yelkStatus::Success;
    } catch (const LockFailure& failure) {
        m_status = failure.status();
    }
}

void YelkSession::firstHid(std::string key)
{
    setUserKey(std::move(key));
    // Locks there that all refuse the key call for another key, not for a lock.
    if (!openHid(0) && LocalLockAccess::firstAttached(m_store.get(), locks::Interface::Hid))
        m_status = yelkStatus::UserKeyError;
}

void YelkSession::nextHid()
{
    if (!m_localSlot) {
        openLocal(nullptr, Access::None);
        return;
    }
    openHid(*m_localSlot);
}

bool YelkSession::openHid(std::int64_t after)
{
    for (auto lock = LocalLockAccess::firstAttached(m_store.get(), locks::Interface::Hid, after); lock;
         lock = LocalLockAccess::firstAttached(m_store.get(), locks::Interface::Hid, lock->slot())) {
        if (const auto role = lock->matchKey(m_key.text())) {
            openLocal(std::move(lock), accessOf(*role));
            return true;
        }
    }
    openLocal(nullptr, Access::None);
    return false;
}

void YelkSession::openLocal(std::unique_ptr<LocalLockAccess> lock, Access access)
{
    m_localSlot = lock ? std::optional(lock->slot()) : std::nullopt;
    m_access = lock ? access : Access::None;
    m_status = lock ? yelkStatus::Success : yelkStatus::AbsenceLock;
    m_lock = std::move(lock);
}

void YelkSession::setServerAddress(std::string address)
{
    m_serverAddress = std::move(address);
}

void YelkSession::connectToServer()
{
    // The lock open before goes first, freeing its seat should it be on the same server.
    m_lock.reset();
    m_localSlot.reset();
    m_access = Access::None;
    m_status = yelkStatus::NetworkInitError;
    try {
        m_lock = ServedLockAccess::open(m_serverAddress);
        m_status = yelkStatus::Success;
    } catch (const LockFailure& failure) {
        m_status = failure.status();
    }
}

LockAccess& YelkSession::currentLock(Access needed)
{
    if (!m_lock)
        throw ComponentError("No lock is open: press Initialize, First Yelk HID for an HID lock or Network "
                             "Init for a lock server, and check that the status is 0");
    if (m_access == Access::None)
        throw ComponentError("No key has been accepted for this lock: set the user key and press Show Yelk "
                             "Info first");
    if (needed == Access::ReadWrite && m_access != Access::ReadWrite)
        throw ComponentError("The read key cannot write: use the read/write key");
    return *m_lock;
}

template <class Call> auto YelkSession::reach(Call&& call)
{
    try {
        return call();
    } catch (const LockFailure& failure) {
        m_status = failure.status();
        throw ComponentError(failure.what());
    }
}

template <class Value> Value YelkSession::cell(locks::ReadableCell cell)
{
    LockAccess& lock = currentLock(Access::Read);
    return std::get<Value>(reach([&] { return lock.readCell(cell); }));
}

std::string YelkSession::serialNumber()
{
    return cell<std::string>(locks::ReadableCell::SerialNumber);
}
std::string YelkSession::specialId()
{
    return cell<std::string>(locks::ReadableCell::SpecialId);
}
std::string YelkSession::dataPartition()
{
    return cell<std::string>(locks::ReadableCell::DataPartition);
}
std::int32_t YelkSession::counter()
{
    return cell<std::int32_t>(locks::ReadableCell::Counter);
}
std::int32_t YelkSession::timer()
{
    return cell<std::int32_t>(locks::ReadableCell::Timer);
}
std::int32_t YelkSession::ntUserMax()
{
    return cell<std::int32_t>(locks::ReadableCell::NtUserMax);
}
std::int32_t YelkSession::ntUser()
{
    return cell<std::int32_t>(locks::ReadableCell::NtUser);
}

std::int16_t YelkSession::onLineUsers()
{
    LockAccess& lock = currentLock(Access::Read);
    const auto users = reach([&] { return lock.onLineUsers(); });
    if (!users)
        throw ComponentError("On-line users are counted by a lock server: open the lock with Network Init to "
                             "read them");
    // The property is 16-bit; a count beyond it shows as the most it can hold.
    return static_cast<std::int16_t>(
        std::min<std::int32_t>(*users, std::numeric_limits<std::int16_t>::max()));
}

std::string YelkSession::data(std::int16_t partition, std::int16_t format)
{
    if (partition != hidDataPartition)
        throw ComponentError("GetHIDData: partition " + std::to_string(partition) +
                                 " does not exist; the lock has one partition, 0, its data partition",
                             com::result::invalidArgument);
    if (format != hidWholeText)
        throw ComponentError("GetHIDData: read format " + std::to_string(format) +
                                 " is not supported; format 3 reads the whole partition as text",
                             com::result::invalidArgument);
    return dataPartition();
}

void YelkSession::setDataPartition(std::string value)
{
    write(locks::Cell::DataPartition, std::move(value));
}
void YelkSession::setCounter(std::int32_t value)
{
    write(locks::Cell::Counter, value);
}
void YelkSession::setTimer(std::int32_t value)
{
    write(locks::Cell::Timer, value);
}
void YelkSession::setNtUser(std::int32_t value)
{
    write(locks::Cell::NtUser, value);
}

void YelkSession::write(locks::Cell cell, const locks::CellValue& value)
{
    LockAccess& lock = currentLock(Access::ReadWrite);
    const std::array granted{locks::KeyRole::ReadWrite};
    const auto from = m_localSlot ? locks::Reach::Local : locks::Reach::Network;
    reach([&] {
        if (!locks::mayWrite(locks::Model::Classic, cell, granted, from))
            throw LockFailure(classicStatusOf(netclient::Failure::NotPermitted),
                              "NTUser is written only on a lock attached to this computer: a lock server "
                              "lets no session change the lock's network seats");
        lock.write(cell, value);
    });
    m_status = yelkStatus::Success;
}

} // namespace yelk::lockcomp

#include "YelkSession.h"

#include "com/ComponentSupport.h"
#include "lockcomp/YelkInterface.h"

#include <sodium.h>

namespace yelk::lockcomp {

using com::ComponentError;

namespace {
constexpr std::int16_t hidDataPartition = 0;
constexpr std::int16_t hidWholeText = 3;

YelkSession::Access accessOf(store::KeyRole role)
{
    return role == store::KeyRole::ReadWrite ? YelkSession::Access::ReadWrite : YelkSession::Access::Read;
}

[[noreturn]] void networkUnavailable(const std::string& member)
{
    throw ComponentError("The network connection is not available in this build: " + member +
                         " needs a lock server, and only the locks attached to this computer can be used");
}
} // namespace

YelkSession::YelkSession(std::unique_ptr<LockAccess> locks)
    : m_locks(std::move(locks)), m_status(yelkStatus::AbsenceLock)
{
}

YelkSession::~YelkSession()
{
    forgetKey();
}

void YelkSession::initialize()
{
    open(m_locks->firstAttached(std::nullopt), Access::None);
}

void YelkSession::setUserKey(std::string key)
{
    forgetKey();
    m_key = std::move(key);
}

void YelkSession::showInfo()
{
    m_access = Access::None;
    if (!m_slot) {
        m_status = yelkStatus::AbsenceLock;
        return;
    }
    if (const auto lock = m_locks->lock(*m_slot); !lock || !lock->attached) {
        // Gone: another classic lock now attached has taken its place, or none has.
        m_status = m_locks->firstAttached(std::nullopt) ? yelkStatus::LockChange : yelkStatus::AbsenceLock;
        return;
    }
    if (const auto role = m_locks->matchKey(*m_slot, m_key)) {
        m_access = accessOf(*role);
        m_status = yelkStatus::Success;
    } else {
        m_status = yelkStatus::UserKeyError;
    }
}

void YelkSession::firstHid(std::string key)
{
    setUserKey(std::move(key));
    openHid(0);
}

void YelkSession::nextHid()
{
    if (!m_slot) {
        open(std::nullopt, Access::None);
        return;
    }
    openHid(*m_slot);
}

void YelkSession::openHid(std::int64_t after)
{
    for (auto lock = m_locks->firstAttached(store::Interface::Hid, after); lock;
         lock = m_locks->firstAttached(store::Interface::Hid, lock->slot)) {
        if (const auto role = m_locks->matchKey(lock->slot, m_key)) {
            open(lock, accessOf(*role));
            return;
        }
    }
    open(std::nullopt, Access::None);
}

void YelkSession::open(std::optional<store::Lock> lock, Access access)
{
    m_slot = lock ? std::optional(lock->slot) : std::nullopt;
    m_access = lock ? access : Access::None;
    m_status = lock ? yelkStatus::Success : yelkStatus::AbsenceLock;
}

store::Lock YelkSession::currentLock(Access needed)
{
    if (!m_slot)
        throw ComponentError(
            "No lock is open: press Initialize, or First Yelk HID for an HID lock, and check "
            "that the status is 0");
    if (m_access == Access::None)
        throw ComponentError("No key has been accepted for this lock: set the user key and press Show Yelk "
                             "Info first");
    if (needed == Access::ReadWrite && m_access != Access::ReadWrite)
        throw ComponentError("The read key cannot write: use the read/write key");
    auto lock = m_locks->lock(*m_slot);
    if (!lock)
        throw ComponentError("The opened lock has been removed: open a lock again");
    if (!lock->attached)
        throw ComponentError("The opened lock is no longer attached: attach it or open another lock");
    return *lock;
}

std::string YelkSession::serialNumber()
{
    return currentLock(Access::Read).serialNumber;
}
std::string YelkSession::specialId()
{
    return currentLock(Access::Read).specialId;
}
std::string YelkSession::dataPartition()
{
    return currentLock(Access::Read).dataPartition;
}
std::int32_t YelkSession::counter()
{
    return currentLock(Access::Read).counter;
}
std::int32_t YelkSession::timer()
{
    return currentLock(Access::Read).timer;
}
std::int32_t YelkSession::ntUserMax()
{
    return currentLock(Access::Read).ntUserMax;
}
std::int32_t YelkSession::ntUser()
{
    return currentLock(Access::Read).ntUser;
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
    write(store::Cell::DataPartition, std::move(value));
}
void YelkSession::setCounter(std::int32_t value)
{
    write(store::Cell::Counter, value);
}
void YelkSession::setTimer(std::int32_t value)
{
    write(store::Cell::Timer, value);
}
void YelkSession::setNtUser(std::int32_t value)
{
    write(store::Cell::NtUser, value);
}

void YelkSession::write(store::Cell cell, const store::CellValue& value)
{
    const auto lock = currentLock(Access::ReadWrite);
    try {
        m_locks->write(lock.slot, cell, value);
    } catch (const store::LockError& error) {
        m_status = yelkStatus::InvalidData;
        throw ComponentError(error.what());
    } catch (const store::StoreError& error) {
        m_status = yelkStatus::WritingError;
        throw ComponentError(std::string("The lock could not be written: ") + error.what());
    }
    m_status = yelkStatus::Success;
}

void YelkSession::setServerAddress(std::string_view)
{
    networkUnavailable("ServerIP");
}

void YelkSession::connectToServer()
{
    m_status = yelkStatus::NetworkInitError;
    networkUnavailable("NetWorkINIT");
}

std::int16_t YelkSession::onLineUsers()
{
    networkUnavailable("OnLineUsers");
}

void YelkSession::forgetKey()
{
    // The key is a secret: leave no copy of it in freed memory.
    sodium_memzero(m_key.data(), m_key.size());
    m_key.clear();
}

} // namespace yelk::lockcomp

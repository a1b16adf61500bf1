#pragma once

#include "LocalLockAccess.h"
#include "common/SecretText.h"

#include "lockcomp/YelkInterface.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace yelk::lockcomp {

// The classic component's state and rules, apart from how calls reach it: the kept user key and
// server address, the opened lock (attached here or behind a lock server), the access the key was
// granted on it, and the status of the last action. Failed calls throw com::ComponentError with a
// description the host shows.
class YelkSession
{
public:
    enum class Access
    {
        None,
        Read,
        ReadWrite
    };

    // A yelkStatus code; AbsenceLock until a lock has been opened.
    std::int16_t status() const { return m_status; }
    Access access() const { return m_access; }

    // Opens the first attached classic lock of any interface; forgets the access granted before.
    void initialize();
    // Keeps the key for showInfo and nextHid; it is checked only by them.
    void setUserKey(std::string key);
    // Checks the kept key against the opened lock and grants its access; behind a lock server this
    // logs in and takes one of the lock's network seats.
    void showInfo();
    // Opens the first attached HID lock that the key opens and keeps the key. When none opens, the
    // status is UserKeyError if HID locks are attached, AbsenceLock if none is.
    void firstHid(std::string key);
    // Opens the next attached HID lock after the current one that the kept key opens; when none
    // does, AbsenceLock. A lock behind a lock server has no next: it is let go, and the status is
    // AbsenceLock.
    void nextHid();

    // Keeps the lock server's address as typed, "host" or "host:port"; connectToServer reads it.
    void setServerAddress(std::string address);
    // Lets the opened lock go and opens the first attached classic lock of the lock server at the
    // kept address. The outcome is the status alone: NetworkInitError for an address that cannot
    // be read or no server answering there, LoginPermissionError when no seat is free,
    // SendReceiveError when the exchange breaks.
    void connectToServer();

    // Cells of the opened lock, read from the lock each time; they need an accepted key. A read
    // that fails at the lock sets the status saying why (SendReceiveError for a broken exchange).
    std::string serialNumber();
    std::string specialId();
    std::string dataPartition();
    std::int32_t counter();
    std::int32_t timer();
    std::int32_t ntUserMax();
    std::int32_t ntUser();
    // The network sessions holding the lock now; only a lock server counts them.
    std::int16_t onLineUsers();
    // partition 0 is the data partition, the only one; format 3 reads it whole as text.
    std::string data(std::int16_t partition, std::int16_t format);

    // Writes need the read/write key. A value the lock cannot hold sets InvalidData, a failed
    // write WritingError (or the network's status); all fail the call and change nothing. A
    // written value sets Success.
    void setDataPartition(std::string value);
    void setCounter(std::int32_t value);
    void setTimer(std::int32_t value);
    void setNtUser(std::int32_t value);

private:
    // Makes lock, or no lock, the opened lock, with access granted on it.
    void openLocal(std::unique_ptr<LocalLockAccess> lock, Access access);
    // Opens the first attached HID lock above after that the kept key opens; false when none does.
    bool openHid(std::int64_t after);
    LockAccess& currentLock(Access needed);
    // One cell of the opened lock, read with the read key or the read/write key.
    template <class Value> Value cell(locks::ReadableCell cell);
    void write(locks::Cell cell, const locks::CellValue& value);
    // Runs a call on the opened lock; its failure sets the status and fails the component call.
    template <class Call> auto reach(Call&& call);

    // Declared before the lock, which may refer to it.
    LocalLockStore m_store;
    SecretText m_key;
    std::string m_serverAddress;
    std::unique_ptr<LockAccess> m_lock;
    std::optional<std::int64_t> m_localSlot; // where nextHid goes on from
    Access m_access = Access::None;
    std::int16_t m_status = yelkStatus::AbsenceLock;
};

} // namespace yelk::lockcomp

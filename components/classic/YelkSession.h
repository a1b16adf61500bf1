#pragma once

#include "LockAccess.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace yelk::lockcomp {

// The classic component's state and rules, apart from how calls reach it: the kept user key, the
// opened lock, the access that key was granted on it, and the status of the last action.
// Failed calls throw com::ComponentError with a description the host shows.
class YelkSession
{
public:
    enum class Access
    {
        None,
        Read,
        ReadWrite
    };

    explicit YelkSession(std::unique_ptr<LockAccess> locks);
    ~YelkSession();
    YelkSession(const YelkSession&) = delete;
    YelkSession& operator=(const YelkSession&) = delete;

    // A yelkStatus code; AbsenceLock until a lock has been opened.
    std::int16_t status() const { return m_status; }
    Access access() const { return m_access; }

    // Opens the first attached classic lock of any interface; forgets the access granted before.
    void initialize();
    // Keeps the key for showInfo and nextHid; it is checked only by them.
    void setUserKey(std::string key);
    // Checks the kept key against the opened lock and grants its access.
    void showInfo();
    // Opens the first attached HID lock that the key opens and keeps the key.
    void firstHid(std::string key);
    // Opens the next attached HID lock after the current one that the kept key opens.
    void nextHid();

    // Cells of the opened lock, read from the lock each time; they need an accepted key.
    std::string serialNumber();
    std::string specialId();
    std::string dataPartition();
    std::int32_t counter();
    std::int32_t timer();
    std::int32_t ntUserMax();
    std::int32_t ntUser();
    // partition 0 is the data partition, the only one; format 3 reads it whole as text.
    std::string data(std::int16_t partition, std::int16_t format);

    // Writes need the read/write key. A value the lock cannot hold sets InvalidData, a failed
    // write WritingError; both fail the call and change nothing. A written value sets Success.
    void setDataPartition(std::string value);
    void setCounter(std::int32_t value);
    void setTimer(std::int32_t value);
    void setNtUser(std::int32_t value);

    // The lock server is not reachable from this build: each of these fails.
    void setServerAddress(std::string_view address);
    void connectToServer();
    std::int16_t onLineUsers();

private:
    void open(std::optional<store::Lock> lock, Access access);
    // Opens the first attached HID lock above after that the kept key opens.
    void openHid(std::int64_t after);
    store::Lock currentLock(Access needed);
    void write(store::Cell cell, const store::CellValue& value);
    void forgetKey();

    std::unique_ptr<LockAccess> m_locks;
    std::string m_key;
    std::optional<std::int64_t> m_slot;
    Access m_access = Access::None;
    std::int16_t m_status;
};

} // namespace yelk::lockcomp

#pragma once

#include "com/Guid.h"
#include "com/Interfaces.h"

#include <cstdint>

// The classic lock component as hosts see it: its class identifier and the dispatch numbers of
// its properties and methods (dispatch interface _DYelk).
namespace yelk::lockcomp {

inline constexpr com::Guid yelkClassId = com::Guid::literal("{3C9A51E2-7B04-4D8F-A6E1-52B9C07D1F34}");

namespace yelkDispatch {
enum : com::DispatchId {
    // Properties. Booleans are 16-bit (true is -1); writing true to an action property runs it.
    YelkErrCode = 1,   // get, signed 16-bit: status of the last action
    Initialize = 2,    // put true: open the first attached lock
    UserPassWord = 3,  // put, text: the key to present
    ShowYelkInfo = 4,  // put true: check the key against the opened lock
    SerialNumber = 5,  // get, text
    SpecialID = 6,     // get, text
    DataPartition = 7, // get/put, text
    Counter = 8,       // get/put, signed 32-bit
    Timer = 9,         // get/put, signed 32-bit
    ServerIP = 10,     // put, text: "host" or "host:port"
    NetWorkINIT = 11,  // put true: connect to the lock server
    OnLineUsers = 12,  // get, signed 16-bit
    NTUserMax = 13,    // get, signed 32-bit
    NTUser = 14,       // get/put, signed 32-bit
    // Methods for HID locks.
    NextHID = 17,
    FirstHID = 18,           // (text user key)
    GetHIDData = 19,         // (signed 16-bit, signed 16-bit) -> text
    GetHIDSpecialID = 20,    // -> text
    GetHIDNTUserMax = 21,    // -> signed 32-bit
    GetHIDNTUser = 22,       // -> signed 32-bit
    GetHIDCounter = 23,      // -> signed 32-bit
    GetHIDTimer = 24,        // -> signed 32-bit
    SetHIDData = 25,         // (text)
    SetHIDCounter = 26,      // (signed 32-bit)
    SetHIDTimer = 27,        // (signed 32-bit)
    GetHIDSerialNumber = 29, // -> text
};
} // namespace yelkDispatch

// GetHIDData's arguments: the lock's one partition, its data partition, read as a whole text.
inline constexpr std::int16_t hidDataPartition = 0;
inline constexpr std::int16_t hidWholeText = 3;

// Status codes read from YelkErrCode.
namespace yelkStatus {
enum : std::int16_t {
    Success = 0,
    AbsenceLock = 1,
    UserKeyError = 2,
    LockChange = 3,
    WritingError = 4,
    NetworkInitError = 5,
    SendReceiveError = 6,
    LoginPermissionError = 7,
    ListeningError = 8,
    InvalidData = 9,
    InvalidLock = 10,
};
} // namespace yelkStatus

} // namespace yelk::lockcomp

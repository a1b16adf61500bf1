#pragma once

#include "com/Guid.h"
#include "com/Interfaces.h"

#include <cstdint>
#include <string>

// The second-model lock component as hosts see it: its class identifier and its dual interface
// IOmbrixCtrl, whose operations are also reachable by dispatch number.
namespace yelk::lockcomp {

inline constexpr com::Guid ombrixClassId = com::Guid::literal("{8E41D0B7-35C2-4A96-B1F8-6D07A3E59C21}");

// Cell kinds shared by GetData and SetData.
enum OmbrixDataKind : std::int32_t
{
    OmbrixSerialNumber = 0,
    OmbrixSpecialID = 1,
    OmbrixDataPartition = 2,
    OmbrixCounter = 3,
    OmbrixTimer = 4,
    OmbrixNetworkUser = 5,
    OmbrixMaxNetworkUser = 6,
    OmbrixOnLineUser = 7,
};

namespace ombrixDispatch {
enum : com::DispatchId
{
    FindFirst = 1,
    FindNext = 2,
    FindNetwork = 3,
    GetErrorCode = 4,
    GetData = 5,
    SetData = 6,
};
} // namespace ombrixDispatch

// Status codes GetErrorCode answers: the outcome of the last FindFirst, FindNext, FindNetwork or
// SetData.
namespace ombrixStatus {
enum : std::int16_t
{
    Success = 0,
    NoLock = 1,            // no lock there accepts the keys
    NoLockOpen = 2,        // nothing to act on: no lock has been opened, or the last find opened none
    LockGone = 3,          // the open lock was detached or removed since it was opened
    WriteFailed = 4,       // the lock store did not take the write
    ServerUnreachable = 5, // no lock server answers at the address
    ExchangeBroken = 6,    // the connection to the lock server broke or timed out
    NoFreeSeat = 7,        // every network seat of the lock is taken
    NotPermitted = 8,      // the keys that opened the lock do not grant this write
    InvalidData = 9,       // a cell that cannot be written, a value of the wrong type, or one the lock cannot hold
    TryLater = 10,         // the server takes logins from this address later, after wrong keys there
};
} // namespace ombrixStatus

// The operations in their order after the dispatch interface's own. Each answers with a result
// code and, on failure, fills failure (which may be null). The 16-bit results of the actions
// are the component's own; hosts learn an action's outcome from GetErrorCode.
class IOmbrixCtrl : public com::IDispatchable
{
public:
    static constexpr com::Guid iid = com::Guid::literal("{8E41D0B7-35C2-4A96-B1F8-6D07A3E59C22}");

    virtual com::ResultCode FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                                      const std::u16string& safeKey2, std::int16_t* result,
                                      com::FailureInfo* failure) = 0;
    virtual com::ResultCode FindNext(std::int16_t* result, com::FailureInfo* failure) = 0;
    virtual com::ResultCode FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey,
                                        std::int16_t* result, com::FailureInfo* failure) = 0;
    virtual com::ResultCode GetErrorCode(std::int16_t* code, com::FailureInfo* failure) = 0;
    virtual com::ResultCode GetData(std::int32_t kind, com::Variant* value, com::FailureInfo* failure) = 0;
    virtual com::ResultCode SetData(std::int32_t kind, const com::Variant& value, std::int16_t* result,
                                    com::FailureInfo* failure) = 0;

protected:
    ~IOmbrixCtrl() = default;
};

} // namespace yelk::lockcomp

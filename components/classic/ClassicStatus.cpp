#include "ClassicStatus.h"

#include "lockcomp/YelkInterface.h"

namespace yelk::lockcomp {

std::int16_t classicStatusOf(netclient::Failure failure)
{
    using netclient::Failure;
    switch (failure) {
    case Failure::Unreachable:
        return yelkStatus::NetworkInitError;
    case Failure::Exchange:
        return yelkStatus::SendReceiveError;
    case Failure::NoSeat:
    case Failure::NotPermitted:
    // The console's fixed messages have nothing nearer for "not now" than the login permission.
    case Failure::TryLater:
        return yelkStatus::LoginPermissionError;
    case Failure::WrongKey:
    case Failure::ReadOnly:
        return yelkStatus::UserKeyError;
    case Failure::NoLock:
        return yelkStatus::AbsenceLock;
    case Failure::LockGone:
        return yelkStatus::LockChange;
    case Failure::InvalidData:
        return yelkStatus::InvalidData;
    case Failure::WriteFailed:
        return yelkStatus::WritingError;
    }
    return yelkStatus::SendReceiveError;
}

} // namespace yelk::lockcomp

/*
 * Folds the lock-server client's failures into the component's coarser status codes.
 * ServedOmbrixLock gives this function to the ServedLock it wraps.
 */
#include "OmbrixStatus.h"

#include "lockcomp/OmbrixInterface.h"

namespace yelk::lockcomp {

std::int16_t ombrixStatusOf(netclient::Failure failure)
{
    using netclient::Failure;
    switch (failure) {
    // A refused key reads as no lock at all, since the search asks for a lock that accepts the
    // key.
    case Failure::NoLock:
    case Failure::WrongKey:
        return ombrixStatus::NoLock;
    case Failure::Unreachable:
        return ombrixStatus::ServerUnreachable;
    case Failure::Exchange:
        return ombrixStatus::ExchangeBroken;
    case Failure::NoSeat:
        return ombrixStatus::NoFreeSeat;
    case Failure::LockGone:
        return ombrixStatus::LockGone;
    case Failure::ReadOnly:
    case Failure::NotPermitted:
        return ombrixStatus::NotPermitted;
    case Failure::InvalidData:
        return ombrixStatus::InvalidData;
    case Failure::WriteFailed:
        return ombrixStatus::WriteFailed;
    case Failure::TryLater:
        return ombrixStatus::TryLater;
    }
    // A value that no case names is reported as a broken exchange.
    return ombrixStatus::ExchangeBroken;
}

} // namespace yelk::lockcomp

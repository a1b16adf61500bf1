#pragma once

#include <stdexcept>
#include <string>

namespace yelk::netclient {

// Why a call to the lock server failed.
enum class Failure
{
    Unreachable,  // no server at the address, or it does not speak this protocol (while connecting)
    Exchange,     // the connection broke, timed out or carried something unexpected
    NoSeat,       // every network seat of the lock is taken
    WrongKey,     // the key opens none of the offered locks and roles
    NoLock,       // the server has no attached lock of the model (or not the named one)
    LockGone,     // the opened lock was detached or removed on the server
    ReadOnly,     // the granted key is a read key and cannot write
    NotPermitted, // the server allows no network session this login or write (the description says why)
    InvalidData,  // a value the lock cannot hold; nothing was written
    WriteFailed,  // the server's store did not take the write; nothing was written
    TryLater,     // a login whose turn after wrong keys from this address is too far off: not judged
};

// A failed call; the description says what happened in words an operator understands.
class NetError : public std::runtime_error
{
public:
    NetError(Failure failure, const std::string& description)
        : std::runtime_error(description), m_failure(failure)
    {
    }
    // Each lock component gives the failure its own status code.
    Failure failure() const { return m_failure; }

private:
    Failure m_failure;
};

} // namespace yelk::netclient

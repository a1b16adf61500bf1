#pragma once

#include "common/LockFailure.h"

#include "netclient/LockClient.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace yelk::lockcomp {

// A lock a component reaches through a lock server, over one connection that holds one of the
// lock's network seats from a successful login until the object goes. Every call is bounded by the
// client's timeouts; every failure is a LockFailure whose status the component chooses.
class ServedLock
{
public:
    // The component's status code for a failure of the lock-server client.
    using StatusOf = std::int16_t (*)(netclient::Failure);

    explicit ServedLock(StatusOf statusOf) : m_statusOf(statusOf) {}

    // Connects to the server at address ("host" or "host:port", as typed) and opens the locks of
    // model it serves, with their seats at this moment. An address that cannot be read fails as one
    // where no server answers (Unreachable): both reach no server.
    std::vector<netclient::OpenedLock> open(std::string_view address, locks::Model model);
    // Takes a seat on the first opened lock that key opens, as its grant says.
    netclient::Grant login(std::string_view key);

    // The granted lock's cells and the seats in use, as they are now.
    locks::Lock read();
    // Cut from the whole read: the server sends the whole lock anyway.
    locks::CellValue readCell(locks::ReadableCell cell);
    std::int32_t onLineUsers();
    // Durable on the server when it returns; the value lands whole or not at all.
    void write(locks::Cell cell, const locks::CellValue& value);

private:
    template <class Call> auto reach(Call&& call);

    StatusOf m_statusOf;
    netclient::LockClient m_client;
};

} // namespace yelk::lockcomp

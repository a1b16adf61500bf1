#include "ServedOmbrixLock.h"

#include "lockcomp/OmbrixInterface.h"

namespace yelk::lockcomp {

using netclient::Failure;
using netclient::NetError;

namespace {
std::int16_t statusOf(Failure failure)
{
    switch (failure) {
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
        return ombrixStatus::NotPermitted;
    case Failure::InvalidData:
        return ombrixStatus::InvalidData;
    case Failure::WriteFailed:
        return ombrixStatus::WriteFailed;
    }
    return ombrixStatus::ExchangeBroken;
}

// Runs a client call, turning its failure into the status it leaves.
template <class Call> auto reach(Call&& call)
{
    try {
        return call();
    } catch (const NetError& error) {
        throw OmbrixFailure(statusOf(error.failure()), error.what());
    }
}
} // namespace

std::unique_ptr<ServedOmbrixLock> ServedOmbrixLock::open(const netclient::ServerAddress& server,
                                                         const SecretText& userKey)
{
    std::unique_ptr<ServedOmbrixLock> lock(new ServedOmbrixLock);
    reach([&] {
        lock->m_client.connect(server);
        lock->m_client.open(store::Model::Ombrix);
        lock->m_client.login(userKey.text());
    });
    return lock;
}

store::Lock ServedOmbrixLock::read()
{
    return reach([&] { return m_client.read().lock; });
}

std::optional<std::int32_t> ServedOmbrixLock::onLineUsers()
{
    return reach([&] { return m_client.read().onLineUsers; });
}

void ServedOmbrixLock::write(store::Cell cell, const store::CellValue& value)
{
    reach([&] { m_client.write(cell, value); });
}

} // namespace yelk::lockcomp

/*
 * Drives the lock component through its dispatch properties alone: putting a property starts an
 * action, and reading YelkErrCode afterwards tells how it went. Both ways of opening end in the
 * same login, and a status other than Success becomes an exception.
 */
#include "YelkInstance.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "lockcomp/YelkInterface.h"
#include "store/LockStore.h"

#include <stdexcept>
#include <string>

namespace yelk::bench {

namespace id = lockcomp::yelkDispatch;

namespace {
// Widens char by char without decoding, so the text must be ASCII.
std::u16string wide(std::string_view text)
{
    return {text.begin(), text.end()};
}
} // namespace

// The apartment is initialized before the component is created; the flag lets the destructor
// uninitialize only what succeeded here.
YelkInstance::YelkInstance() : m_apartment(com::succeeded(com::apartment::initialize()))
{
    m_yelk = com::ComponentRegistry::instance().create<com::IDispatchable>(lockcomp::yelkClassId);
}

YelkInstance::~YelkInstance()
{
    // Released by hand, since the member's own destructor would run only after the apartment is
    // gone.
    m_yelk.reset();
    if (m_apartment)
        com::apartment::uninitialize();
}

void YelkInstance::openAttached()
{
    com::putProperty(**this, id::Initialize, true);
    expectSuccess("Initialize");
    logIn();
}

void YelkInstance::openServed(std::uint16_t port)
{
    com::putProperty(**this, id::ServerIP, wide("127.0.0.1:" + std::to_string(port)));
    com::putProperty(**this, id::NetWorkINIT, true);
    expectSuccess("NetWorkINIT");
    logIn();
}

void YelkInstance::logIn()
{
    com::putProperty(**this, id::UserPassWord, wide(store::defaults::classicReadWriteKey));
    com::putProperty(**this, id::ShowYelkInfo, true);
    expectSuccess("ShowYelkInfo");
}

void YelkInstance::expectSuccess(const char* action) const
{
    const auto status = com::getProperty(**this, id::YelkErrCode).toSmallInt();
    if (status != lockcomp::yelkStatus::Success)
        throw std::runtime_error(std::string(action) + " left the status " + std::to_string(status));
}

} // namespace yelk::bench

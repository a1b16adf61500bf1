#pragma once

#include "com/ComPtr.h"
#include "com/Interfaces.h"

#include <cstdint>

namespace yelk::bench {

// The classic lock component as the console holds it: created by class identifier from its plug-in
// folder on this thread's component apartment, and opened with the default read/write key.
class YelkInstance
{
public:
    YelkInstance();
    ~YelkInstance();
    YelkInstance(const YelkInstance&) = delete;
    YelkInstance& operator=(const YelkInstance&) = delete;

    // Initialize, UserPassWord, ShowYelkInfo: the first attached lock of the lock store.
    void openAttached();
    // ServerIP, NetWorkINIT, UserPassWord, ShowYelkInfo: the lock served on loopback at port.
    void openServed(std::uint16_t port);

    com::IDispatchable& operator*() const { return *m_yelk.get(); }

private:
    void logIn();
    // Throws unless the last action's status is 0.
    void expectSuccess(const char* action) const;

    bool m_apartment = false;
    com::ComPtr<com::IDispatchable> m_yelk;
};

} // namespace yelk::bench

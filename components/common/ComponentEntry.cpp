#include "common/ComponentEntry.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) yelk::com::ResultCode
yelkCreateInstance(const yelk::com::Guid* clsid, const yelk::com::Guid* iid, void** object)
{
    using namespace yelk::com;
    using yelk::lockcomp::pluginClass;
    if (!object)
        return result::pointer;
    *object = nullptr;
    if (!clsid || !iid)
        return result::pointer;
    if (*clsid != pluginClass.id)
        return result::classNotAvailable;
    return pluginClass.create(*iid, object);
}
static_assert(std::is_same_v<decltype(&yelkCreateInstance), YelkCreateInstanceFunction>);

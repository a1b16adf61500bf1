/*
 * Three thin calls share one helper that passes the arguments through the virtual table and turns
 * a returned failure code into a ComponentCallFailure, so a caller gets either a value or an
 * exception.
 */
#include "com/DispatchCall.h"

#include "com/Failure.h"

namespace yelk::com {

namespace {
Variant invoke(IDispatchable& target, DispatchId id, InvokeKind kind, const Variant* args, std::size_t count)
{
    Variant result;
    FailureInfo failure;
    const ResultCode code = target.invoke(id, kind, args, count, &result, &failure);
    if (com::failed(code))
        throw ComponentCallFailure(code, failure.description);
    return result;
}
} // namespace

Variant getProperty(IDispatchable& target, DispatchId id)
{
    return invoke(target, id, InvokeKind::PropertyGet, nullptr, 0);
}

void putProperty(IDispatchable& target, DispatchId id, const Variant& value)
{
    // The result variant of a put is dropped; value is passed as an argument array of length one.
    invoke(target, id, InvokeKind::PropertyPut, &value, 1);
}

Variant callMethod(IDispatchable& target, DispatchId id, std::initializer_list<Variant> args)
{
    return invoke(target, id, InvokeKind::Method, args.begin(), args.size());
}

} // namespace yelk::com

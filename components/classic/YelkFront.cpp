#include "YelkFront.h"

#include "common/ComponentEntry.h"
#include "common/Emblem.h"

#include "lockcomp/YelkInterface.h"

namespace yelk::lockcomp {

YelkFront::YelkFront() : m_part("libyelk-classic-locks.so", yelkClassId) {}

com::ResultCode YelkFront::invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                                  std::size_t argCount, com::Variant* result, com::FailureInfo* failure)
{
    return m_part.forward(failure, [&](com::IDispatchable& component) {
        return component.invoke(id, kind, args, argCount, result, failure);
    });
}

com::ResultCode YelkFront::draw(const com::DrawSurface& surface)
{
    return com::guardedCall(nullptr, [&] { paintEmblem(surface, EmblemWord::Yelk); });
}

// The one class this plug-in hands out.
const ComponentClass pluginClass = componentClass<YelkFront>(yelkClassId);

} // namespace yelk::lockcomp

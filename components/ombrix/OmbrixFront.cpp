/*
 * Stands in front of the lock component and passes the interface's operations on through m_part,
 * while drawing is done here. Each forwarding method gives m_part a lambda that repeats the call
 * on the component it receives, with the same arguments and output pointers. No lock state is kept
 * here: the session and its status live in the component behind.
 */
#include "OmbrixFront.h"

#include "common/ComponentEntry.h"
#include "common/Emblem.h"

namespace yelk::lockcomp {

using com::FailureInfo;
using com::ResultCode;

// This front and the component in the part both go by ombrixClassId; the library name tells them
// apart.
OmbrixFront::OmbrixFront() : m_part("libyelk-ombrix-locks.so", ombrixClassId) {}

ResultCode OmbrixFront::queryInterface(const com::Guid& iid, void** object)
{
    // IOmbrixCtrl is the component's dispatch interface as well.
    if (object && iid == com::IDispatchable::iid) {
        *object = static_cast<com::IDispatchable*>(static_cast<IOmbrixCtrl*>(this));
        addRef();
        return com::result::ok;
    }
    // Other identifiers, and a null object, are left to the base.
    return ComponentBase::queryInterface(iid, object);
}

ResultCode OmbrixFront::invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                               std::size_t argCount, com::Variant* result, FailureInfo* failure)
{
    // Dispatch numbers are resolved by the component's own table, so this front needs none.
    return m_part.forward(failure, [&](IOmbrixCtrl& component) {
        return component.invoke(id, kind, args, argCount, result, failure);
    });
}

ResultCode OmbrixFront::FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                                  const std::u16string& safeKey2, std::int16_t* result, FailureInfo* failure)
{
    return m_part.forward(failure, [&](IOmbrixCtrl& component) {
        return component.FindFirst(userKey, safeKey1, safeKey2, result, failure);
    });
}

ResultCode OmbrixFront::FindNext(std::int16_t* result, FailureInfo* failure)
{
    return m_part.forward(failure,
                          [&](IOmbrixCtrl& component) { return component.FindNext(result, failure); });
}

ResultCode OmbrixFront::FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey,
                                    std::int16_t* result, FailureInfo* failure)
{
    return m_part.forward(failure, [&](IOmbrixCtrl& component) {
        return component.FindNetwork(serverAddress, userKey, result, failure);
    });
}

ResultCode OmbrixFront::GetErrorCode(std::int16_t* code, FailureInfo* failure)
{
    // code is not checked for null here; the component does that and fails with the pointer result
    // code.
    return m_part.forward(failure,
                          [&](IOmbrixCtrl& component) { return component.GetErrorCode(code, failure); });
}

ResultCode OmbrixFront::GetData(std::int32_t kind, com::Variant* value, FailureInfo* failure)
{
    return m_part.forward(failure,
                          [&](IOmbrixCtrl& component) { return component.GetData(kind, value, failure); });
}

ResultCode OmbrixFront::SetData(std::int32_t kind, const com::Variant& value, std::int16_t* result,
                                FailureInfo* failure)
{
    return m_part.forward(
        failure, [&](IOmbrixCtrl& component) { return component.SetData(kind, value, result, failure); });
}

ResultCode OmbrixFront::draw(const com::DrawSurface& surface)
{
    // draw has no place for failure details, so null is passed and a failure shows only in the
    // result code. m_part is not used, so painting does not load the lock part.
    return com::guardedCall(nullptr, [&] { paintEmblem(surface, EmblemWord::Ombrix); });
}

// The one class this plug-in hands out.
const ComponentClass pluginClass = componentClass<OmbrixFront>(ombrixClassId);

} // namespace yelk::lockcomp

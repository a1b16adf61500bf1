#pragma once

#include "common/LockPart.h"

#include "com/ComponentSupport.h"
#include "lockcomp/OmbrixInterface.h"

namespace yelk::lockcomp {

// The second-model lock component as hosts load it (class ombrixClassId): it paints the emblem
// itself and hands every call of IOmbrixCtrl, by name or by dispatch number, to the component in
// its lock part, libyelk-ombrix-locks.so, loaded at the first call.
class OmbrixFront final : public com::ComponentBase<IOmbrixCtrl, com::IDrawable>
{
public:
    OmbrixFront();

    com::ResultCode queryInterface(const com::Guid& iid, void** object) override;

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;
    com::ResultCode FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                              const std::u16string& safeKey2, std::int16_t* result,
                              com::FailureInfo* failure) override;
    com::ResultCode FindNext(std::int16_t* result, com::FailureInfo* failure) override;
    com::ResultCode FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey,
                                std::int16_t* result, com::FailureInfo* failure) override;
    com::ResultCode GetErrorCode(std::int16_t* code, com::FailureInfo* failure) override;
    com::ResultCode GetData(std::int32_t kind, com::Variant* value, com::FailureInfo* failure) override;
    com::ResultCode SetData(std::int32_t kind, const com::Variant& value, std::int16_t* result,
                            com::FailureInfo* failure) override;

    com::ResultCode draw(const com::DrawSurface& surface) override;

private:
    LockPart<IOmbrixCtrl> m_part;
};

} // namespace yelk::lockcomp

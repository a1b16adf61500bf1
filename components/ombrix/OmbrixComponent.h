#pragma once

#include "common/DispatchTable.h"
#include "OmbrixSession.h"

#include "com/ComponentSupport.h"
#include "lockcomp/OmbrixInterface.h"

namespace yelk::lockcomp {

// The second-model lock component (class ombrixClassId) in the plug-in's lock part: its dual
// interface IOmbrixCtrl, whose operations are also reached by dispatch number through invoke(),
// hands each call to the session, converting text between UTF-16 and UTF-8. Hosts reach it through
// OmbrixFront, which paints the emblem.
class OmbrixComponent final : public com::ComponentBase<IOmbrixCtrl>
{
public:
    OmbrixComponent();

    com::ResultCode queryInterface(const com::Guid& iid, void** object) override;

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;

    // The actions' 16-bit results are the status they leave, as GetErrorCode then answers.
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

private:
    template <class Action>
    com::ResultCode act(std::int16_t* result, com::FailureInfo* failure, Action&& action) noexcept;
    void addOperations();

    OmbrixSession m_session;
    DispatchTable m_table;
};

} // namespace yelk::lockcomp

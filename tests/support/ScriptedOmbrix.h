#pragma once

#include "com/ComponentRegistry.h"
#include "com/ComponentSupport.h"
#include "lockcomp/OmbrixInterface.h"

#include <map>
#include <string>
#include <vector>

namespace yelk::test {

// A stand-in for the second-model lock component: records every operation with its arguments,
// answers GetErrorCode with status and GetData from data, and fails the operations (by dispatch
// number) listed in failures.
class ScriptedOmbrix final : public com::ComponentBase<lockcomp::IOmbrixCtrl>
{
public:
    struct Call
    {
        com::DispatchId operation;
        std::vector<com::Variant> args;
    };

    std::int16_t status = 0;
    std::map<std::int32_t, com::Variant> data;
    std::map<com::DispatchId, std::u16string> failures;
    std::vector<Call> calls;

    std::vector<Call> callsTo(com::DispatchId operation) const;

    com::ResultCode invoke(com::DispatchId, com::InvokeKind, const com::Variant*, std::size_t, com::Variant*,
                           com::FailureInfo*) override;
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
    com::ResultCode record(com::DispatchId operation, std::vector<com::Variant> args,
                           com::FailureInfo* failure);
};

// Registers one ScriptedOmbrix under the second-model component's class identifier while it lives.
class ScriptedOmbrixRegistration
{
public:
    ScriptedOmbrixRegistration();
    ~ScriptedOmbrixRegistration();

    ScriptedOmbrix& ombrix() const { return *m_ombrix.get(); }

private:
    com::ComPtr<ScriptedOmbrix> m_ombrix;
};

} // namespace yelk::test

#pragma once

#include "com/ComponentRegistry.h"
#include "com/ComponentSupport.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace yelk::test {

// A stand-in for the classic lock component: records every call, answers YelkErrCode with
// status, property reads and method results from values (a property put stores its value
// there), and fails the dispatch numbers listed in failures.
class ScriptedYelk final : public com::ComponentBase<com::IDispatchable>
{
public:
    struct Call
    {
        com::DispatchId id;
        com::InvokeKind kind;
        std::vector<com::Variant> args;
    };
    struct ScriptedFailure
    {
        com::ResultCode code;
        std::u16string description;
    };

    std::int16_t status = 0;
    std::map<com::DispatchId, com::Variant> values;
    std::map<com::DispatchId, ScriptedFailure> failures;
    std::vector<Call> calls;

    com::ResultCode invoke(com::DispatchId id, com::InvokeKind kind, const com::Variant* args,
                           std::size_t argCount, com::Variant* result, com::FailureInfo* failure) override;

    // The calls made with id, in order.
    std::vector<Call> callsTo(com::DispatchId id) const;
    // Whether a call with id and kind was made.
    bool called(com::DispatchId id, com::InvokeKind kind) const;
};

// Registers one ScriptedYelk under the classic component's class identifier for the lifetime of
// this object; every component created meanwhile is that one instance.
class ScriptedYelkRegistration
{
public:
    ScriptedYelkRegistration();
    ~ScriptedYelkRegistration();

    ScriptedYelk& yelk() const { return *m_yelk.get(); }

private:
    com::ComPtr<ScriptedYelk> m_yelk;
};

} // namespace yelk::test

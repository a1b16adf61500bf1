#include "ScriptedYelk.h"

#include "lockcomp/YelkInterface.h"

namespace yelk::test {

using namespace com;

ResultCode ScriptedYelk::invoke(DispatchId id, InvokeKind kind, const Variant* args, std::size_t argCount,
                                Variant* result, FailureInfo* failure)
{
    calls.push_back({id, kind, std::vector<Variant>(args, args + argCount)});
    if (const auto scripted = failures.find(id); scripted != failures.end()) {
        if (failure)
            failure->description = scripted->second.description;
        return scripted->second.code;
    }
    if (kind == InvokeKind::PropertyPut) {
        values[id] = argCount == 1 ? args[0] : Variant();
        return result::ok;
    }
    if (result)
        *result = id == lockcomp::yelkDispatch::YelkErrCode ? Variant(status) : values[id];
    return result::ok;
}

std::vector<ScriptedYelk::Call> ScriptedYelk::callsTo(DispatchId id) const
{
    std::vector<Call> found;
    for (const auto& call : calls)
        if (call.id == id)
            found.push_back(call);
    return found;
}

bool ScriptedYelk::called(DispatchId id, InvokeKind kind) const
{
    for (const auto& call : calls)
        if (call.id == id && call.kind == kind)
            return true;
    return false;
}

ScriptedYelkRegistration::ScriptedYelkRegistration() : m_yelk(ComPtr<ScriptedYelk>::adopt(new ScriptedYelk))
{
    ComponentRegistry::instance().registerClass(
        lockcomp::yelkClassId, [yelk = m_yelk] { return ComPtr<IComponent>(yelk.as<IComponent>()); });
}

ScriptedYelkRegistration::~ScriptedYelkRegistration()
{
    ComponentRegistry::instance().unregisterClass(lockcomp::yelkClassId);
}

} // namespace yelk::test

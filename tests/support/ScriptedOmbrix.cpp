/*
 * Takes the place of the Ombrix lock component in tests. Every typed method passes its operation
 * and arguments to record, which logs the call and then answers with success or with the failure
 * scripted for that operation. ScriptedOmbrixRegistration puts one shared instance behind the
 * class id for its own lifetime, so a test can script and inspect the very object the code under
 * test is given.
 */
#include "ScriptedOmbrix.h"

namespace yelk::test {

using namespace com;
namespace op = lockcomp::ombrixDispatch;

std::vector<ScriptedOmbrix::Call> ScriptedOmbrix::callsTo(DispatchId operation) const
{
    std::vector<Call> found;
    for (const auto& call : calls)
        if (call.operation == operation)
            found.push_back(call);
    return found;
}

// The call is logged before the script is consulted, so failed calls appear in calls too. A
// scripted failure is not used up: it applies to each call of that operation while its entry stays
// in failures.
ResultCode ScriptedOmbrix::record(DispatchId operation, std::vector<Variant> args, FailureInfo* failure)
{
    calls.push_back({operation, std::move(args)});
    const auto scripted = failures.find(operation);
    if (scripted == failures.end())
        return result::ok;
    if (failure)
        failure->description = scripted->second;
    return result::exceptionOccurred;
}

// Calls made this way are neither logged nor scripted.
ResultCode ScriptedOmbrix::invoke(DispatchId, InvokeKind, const Variant*, std::size_t, Variant*, FailureInfo*)
{
    return result::notImplemented;
}

ResultCode ScriptedOmbrix::FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                                     const std::u16string& safeKey2, std::int16_t*, FailureInfo* failure)
{
    return record(op::FindFirst, {userKey, safeKey1, safeKey2}, failure);
}

ResultCode ScriptedOmbrix::FindNext(std::int16_t*, FailureInfo* failure)
{
    return record(op::FindNext, {}, failure);
}

ResultCode ScriptedOmbrix::FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey,
                                       std::int16_t*, FailureInfo* failure)
{
    return record(op::FindNetwork, {serverAddress, userKey}, failure);
}

// The code is written before record runs, so the caller gets status even when this call is
// scripted to fail.
ResultCode ScriptedOmbrix::GetErrorCode(std::int16_t* code, FailureInfo* failure)
{
    *code = status;
    return record(op::GetErrorCode, {}, failure);
}

ResultCode ScriptedOmbrix::GetData(std::int32_t kind, Variant* value, FailureInfo* failure)
{
    const ResultCode code = record(op::GetData, {kind}, failure);
    // On a scripted failure the caller's value is left untouched.
    if (succeeded(code))
        *value = data[kind];
    return code;
}

ResultCode ScriptedOmbrix::SetData(std::int32_t kind, const Variant& value, std::int16_t*,
                                   FailureInfo* failure)
{
    return record(op::SetData, {kind, value}, failure);
}

ScriptedOmbrixRegistration::ScriptedOmbrixRegistration()
    : m_ombrix(ComPtr<ScriptedOmbrix>::adopt(new ScriptedOmbrix))
{
    // The factory holds its own reference and returns the same object each time, so calls made
    // through separately created components end up in one list.
    ComponentRegistry::instance().registerClass(lockcomp::ombrixClassId,
                                                [ombrix = m_ombrix] { return ombrix.as<IComponent>(); });
}

ScriptedOmbrixRegistration::~ScriptedOmbrixRegistration()
{
    // The registry outlives this object, so a factory left behind would reach later tests.
    ComponentRegistry::instance().unregisterClass(lockcomp::ombrixClassId);
}

} // namespace yelk::test

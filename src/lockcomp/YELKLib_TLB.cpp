/*
 * Wraps two lock components as window controls with typed C++ calls. Each constructor creates its
 * component by class identifier, hands it to the ComponentHost base and binds one interface from
 * it. TYelk then works by number: a member passes a dispatch identifier to getProperty,
 * putProperty or callMethod and converts the result to its declared type. TOmbrixCtrl calls the
 * methods of its interface directly and passes their result codes through check.
 */
#include "lockcomp/YELKLib_TLB.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "lockcomp/YelkInterface.h"

using namespace yelk::com;
namespace id = yelk::lockcomp::yelkDispatch;

namespace {
// Runs one call of a dual interface; a failure code becomes a ComponentCallFailure.
template <class Call> void check(Call&& call)
{
    // A fresh record for each call, so a description left by an earlier call cannot end up in this
    // exception.
    FailureInfo failure;
    const ResultCode code = call(&failure);
    if (failed(code))
        throw ComponentCallFailure(code, failure.description);
}

// Reports a missing interface while the control is being built; otherwise the null pointer would
// first be dereferenced in a later call, through dispatch() or m_control.
template <class Interface>
ComPtr<Interface> bind(const ComPtr<IComponent>& component, const char16_t* missing)
{
    auto bound = component.as<Interface>();
    if (!bound)
        throw ComponentCallFailure(result::noInterface, missing);
    return bound;
}
} // namespace

// The base is built before the members, so component() already has the created component when
// m_dispatch is bound. If bind throws, the base is destroyed again and no TYelk without a dispatch
// interface comes to exist.
TYelk::TYelk(QWidget* parent)
    : ComponentHost(ComponentRegistry::instance().create(yelk::lockcomp::yelkClassId), parent),
      m_dispatch(bind<IDispatchable>(component(), u"The classic lock component offers no dispatch interface"))
{
}

// The conversion has to match the declared return type, here and in the other getters: toSmallInt
// for 16 bits, toInteger for 32, toText for strings.
std::int16_t TYelk::get_YelkErrCode()
{
    return getProperty(dispatch(), id::YelkErrCode).toSmallInt();
}
void TYelk::set_Initialize(bool value)
{
    putProperty(dispatch(), id::Initialize, value);
}
void TYelk::set_UserPassWord(const std::u16string& value)
{
    putProperty(dispatch(), id::UserPassWord, value);
}
void TYelk::set_ShowYelkInfo(bool value)
{
    putProperty(dispatch(), id::ShowYelkInfo, value);
}
std::u16string TYelk::get_SerialNumber()
{
    return getProperty(dispatch(), id::SerialNumber).toText();
}
std::u16string TYelk::get_SpecialID()
{
    return getProperty(dispatch(), id::SpecialID).toText();
}
std::u16string TYelk::get_DataPartition()
{
    return getProperty(dispatch(), id::DataPartition).toText();
}
void TYelk::set_DataPartition(const std::u16string& value)
{
    putProperty(dispatch(), id::DataPartition, value);
}
std::int32_t TYelk::get_Counter()
{
    return getProperty(dispatch(), id::Counter).toInteger();
}
// Nothing is cached here: the value goes to the component, and get_Counter asks the component
// again under the same identifier.
void TYelk::set_Counter(std::int32_t value)
{
    putProperty(dispatch(), id::Counter, value);
}
std::int32_t TYelk::get_Timer()
{
    return getProperty(dispatch(), id::Timer).toInteger();
}
void TYelk::set_Timer(std::int32_t value)
{
    putProperty(dispatch(), id::Timer, value);
}
void TYelk::set_ServerIP(const std::u16string& value)
{
    putProperty(dispatch(), id::ServerIP, value);
}
void TYelk::set_NetWorkINIT(bool value)
{
    putProperty(dispatch(), id::NetWorkINIT, value);
}
std::int16_t TYelk::get_OnLineUsers()
{
    return getProperty(dispatch(), id::OnLineUsers).toSmallInt();
}
std::int32_t TYelk::get_NTUserMax()
{
    return getProperty(dispatch(), id::NTUserMax).toInteger();
}
std::int32_t TYelk::get_NTUser()
{
    return getProperty(dispatch(), id::NTUser).toInteger();
}
void TYelk::set_NTUser(std::int32_t value)
{
    putProperty(dispatch(), id::NTUser, value);
}

// This class keeps no position: neither FirstHID nor NextHID stores or returns one, and the GetHID
// calls pass none along.
void TYelk::NextHID()
{
    callMethod(dispatch(), id::NextHID);
}
void TYelk::FirstHID(const std::u16string& userKey)
{
    callMethod(dispatch(), id::FirstHID, {userKey});
}
std::u16string TYelk::GetHIDData(std::int16_t first, std::int16_t second)
{
    // The braces list the arguments in declared order. Both are 16-bit, so the compiler would not
    // notice them swapped.
    return callMethod(dispatch(), id::GetHIDData, {first, second}).toText();
}
std::u16string TYelk::GetHIDSpecialID()
{
    return callMethod(dispatch(), id::GetHIDSpecialID).toText();
}
std::int32_t TYelk::GetHIDNTUserMax()
{
    return callMethod(dispatch(), id::GetHIDNTUserMax).toInteger();
}
std::int32_t TYelk::GetHIDNTUser()
{
    return callMethod(dispatch(), id::GetHIDNTUser).toInteger();
}
std::int32_t TYelk::GetHIDCounter()
{
    return callMethod(dispatch(), id::GetHIDCounter).toInteger();
}
std::int32_t TYelk::GetHIDTimer()
{
    return callMethod(dispatch(), id::GetHIDTimer).toInteger();
}
void TYelk::SetHIDData(const std::u16string& value)
{
    callMethod(dispatch(), id::SetHIDData, {value});
}
void TYelk::SetHIDCounter(std::int32_t value)
{
    callMethod(dispatch(), id::SetHIDCounter, {value});
}
void TYelk::SetHIDTimer(std::int32_t value)
{
    callMethod(dispatch(), id::SetHIDTimer, {value});
}
std::u16string TYelk::GetHIDSerialNumber()
{
    return callMethod(dispatch(), id::GetHIDSerialNumber).toText();
}

TOmbrixCtrl::TOmbrixCtrl(QWidget* parent)
    : ComponentHost(ComponentRegistry::instance().create(yelk::lockcomp::ombrixClassId), parent),
      m_control(bind<yelk::lockcomp::IOmbrixCtrl>(component(),
                                                  u"The second-model lock component offers no IOmbrixCtrl"))
{
}

// The actions' own 16-bit results carry nothing the console uses; GetErrorCode tells the outcome.
void TOmbrixCtrl::FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                            const std::u16string& safeKey2)
{
    // The interface method wants a place for its result, so it gets one that is not read.
    // Returning without an exception therefore means that the call went through, not that a lock
    // was found.
    std::int16_t ignored = 0;
    check([&](FailureInfo* failure) {
        return m_control->FindFirst(userKey, safeKey1, safeKey2, &ignored, failure);
    });
}

void TOmbrixCtrl::FindNext()
{
    std::int16_t ignored = 0;
    check([&](FailureInfo* failure) { return m_control->FindNext(&ignored, failure); });
}

void TOmbrixCtrl::FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey)
{
    std::int16_t ignored = 0;
    check([&](FailureInfo* failure) {
        return m_control->FindNetwork(serverAddress, userKey, &ignored, failure);
    });
}

std::int16_t TOmbrixCtrl::GetErrorCode()
{
    // Two codes are in play: check judges the one the call returns, while this one is the
    // component's answer. When the call fails, check throws, so the initial 0 is not returned as
    // an answer.
    std::int16_t code = 0;
    check([&](FailureInfo* failure) { return m_control->GetErrorCode(&code, failure); });
    return code;
}

// Hands the Variant on unconverted, so the caller has to pick the conversion that suits kind.
Variant TOmbrixCtrl::GetData(std::int32_t kind)
{
    Variant value;
    check([&](FailureInfo* failure) { return m_control->GetData(kind, &value, failure); });
    return value;
}

void TOmbrixCtrl::SetData(std::int32_t kind, const Variant& value)
{
    std::int16_t ignored = 0;
    check([&](FailureInfo* failure) { return m_control->SetData(kind, value, &ignored, failure); });
}

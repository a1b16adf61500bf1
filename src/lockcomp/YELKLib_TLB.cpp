#include "lockcomp/YELKLib_TLB.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "lockcomp/YelkInterface.h"

using namespace yelk::com;
namespace id = yelk::lockcomp::yelkDispatch;

TYelk::TYelk(QWidget* parent)
    : ComponentHost(ComponentRegistry::instance().create(yelk::lockcomp::yelkClassId), parent),
      m_dispatch(component().as<IDispatchable>())
{
    if (!m_dispatch)
        throw ComponentCallFailure(result::noInterface,
                                   u"The classic lock component offers no dispatch interface");
}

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

#include "YelkComponent.h"

#include "common/ComponentEntry.h"

#include "convert/WideText.h"
#include "lockcomp/YelkInterface.h"

namespace yelk::lockcomp {

using com::InvokeKind;
using com::Variant;
using convert::toUtf16;
using convert::toUtf8;
namespace id = yelkDispatch;

YelkComponent::YelkComponent() : m_table("The classic lock component")
{
    addProperties();
    addHidMethods();
}

com::ResultCode YelkComponent::invoke(com::DispatchId id, InvokeKind kind, const Variant* args,
                                      std::size_t argCount, Variant* result, com::FailureInfo* failure)
{
    return m_table.invoke(id, kind, args, argCount, result, failure);
}

void YelkComponent::addProperties()
{
    auto& s = m_session;
    // Writing true to an action property runs the action; false leaves everything as it is.
    const auto action = [](auto run) {
        return [run](const Variant& value) {
            if (value.toBool())
                run();
        };
    };

    m_table.addGetter(id::YelkErrCode, "YelkErrCode", [&s] { return Variant(s.status()); });
    m_table.addSetter(id::Initialize, "Initialize", ArgType::Flag, action([&s] { s.initialize(); }));
    m_table.addSetter(id::UserPassWord, "UserPassWord", ArgType::Text,
                      [&s](const Variant& value) { s.setUserKey(toUtf8(value.toText())); });
    m_table.addSetter(id::ShowYelkInfo, "ShowYelkInfo", ArgType::Flag, action([&s] { s.showInfo(); }));
    m_table.addGetter(id::SerialNumber, "SerialNumber", [&s] { return Variant(toUtf16(s.serialNumber())); });
    m_table.addGetter(id::SpecialID, "SpecialID", [&s] { return Variant(toUtf16(s.specialId())); });
    m_table.addGetter(id::DataPartition, "DataPartition",
                      [&s] { return Variant(toUtf16(s.dataPartition())); });
    m_table.addSetter(id::DataPartition, "DataPartition", ArgType::Text,
                      [&s](const Variant& value) { s.setDataPartition(toUtf8(value.toText())); });
    m_table.addGetter(id::Counter, "Counter", [&s] { return Variant(s.counter()); });
    m_table.addSetter(id::Counter, "Counter", ArgType::Integer,
                      [&s](const Variant& value) { s.setCounter(value.toInteger()); });
    m_table.addGetter(id::Timer, "Timer", [&s] { return Variant(s.timer()); });
    m_table.addSetter(id::Timer, "Timer", ArgType::Integer,
                      [&s](const Variant& value) { s.setTimer(value.toInteger()); });
    m_table.addSetter(id::ServerIP, "ServerIP", ArgType::Text,
                      [&s](const Variant& value) { s.setServerAddress(toUtf8(value.toText())); });
    m_table.addSetter(id::NetWorkINIT, "NetWorkINIT", ArgType::Flag, action([&s] { s.connectToServer(); }));
    m_table.addGetter(id::OnLineUsers, "OnLineUsers", [&s] { return Variant(s.onLineUsers()); });
    m_table.addGetter(id::NTUserMax, "NTUserMax", [&s] { return Variant(s.ntUserMax()); });
    m_table.addGetter(id::NTUser, "NTUser", [&s] { return Variant(s.ntUser()); });
    m_table.addSetter(id::NTUser, "NTUser", ArgType::Integer,
                      [&s](const Variant& value) { s.setNtUser(value.toInteger()); });
}

void YelkComponent::addHidMethods()
{
    auto& s = m_session;
    const auto method = [this](com::DispatchId id, const char* name, std::vector<ArgType> params,
                               DispatchTable::Handler handler) {
        m_table.add(id, InvokeKind::Method, name, std::move(params), std::move(handler));
    };

    method(id::FirstHID, "FirstHID", {ArgType::Text}, [&s](Arguments args) {
        s.firstHid(toUtf8(args[0].toText()));
        return Variant();
    });
    method(id::NextHID, "NextHID", {}, [&s](Arguments) {
        s.nextHid();
        return Variant();
    });
    method(id::GetHIDData, "GetHIDData", {ArgType::SmallInt, ArgType::SmallInt}, [&s](Arguments args) {
        return Variant(toUtf16(s.data(args[0].toSmallInt(), args[1].toSmallInt())));
    });
    method(id::GetHIDSerialNumber, "GetHIDSerialNumber", {},
           [&s](Arguments) { return Variant(toUtf16(s.serialNumber())); });
    method(id::GetHIDSpecialID, "GetHIDSpecialID", {},
           [&s](Arguments) { return Variant(toUtf16(s.specialId())); });
    method(id::GetHIDNTUserMax, "GetHIDNTUserMax", {}, [&s](Arguments) { return Variant(s.ntUserMax()); });
    method(id::GetHIDNTUser, "GetHIDNTUser", {}, [&s](Arguments) { return Variant(s.ntUser()); });
    method(id::GetHIDCounter, "GetHIDCounter", {}, [&s](Arguments) { return Variant(s.counter()); });
    method(id::GetHIDTimer, "GetHIDTimer", {}, [&s](Arguments) { return Variant(s.timer()); });
    method(id::SetHIDData, "SetHIDData", {ArgType::Text}, [&s](Arguments args) {
        s.setDataPartition(toUtf8(args[0].toText()));
        return Variant();
    });
    method(id::SetHIDCounter, "SetHIDCounter", {ArgType::Integer}, [&s](Arguments args) {
        s.setCounter(args[0].toInteger());
        return Variant();
    });
    method(id::SetHIDTimer, "SetHIDTimer", {ArgType::Integer}, [&s](Arguments args) {
        s.setTimer(args[0].toInteger());
        return Variant();
    });
}

// The one class this lock part hands out.
const ComponentClass pluginClass = componentClass<YelkComponent>(yelkClassId);

} // namespace yelk::lockcomp

#pragma once

// Bindings of the lock components the console hosts. Each binding is the control that holds its
// component on the window: it creates the component from its class identifier and offers the
// component's properties and methods as typed calls. A failed call throws ComponentCallFailure.

#include "com/Interfaces.h"
#include "gui/ComponentHost.h"
#include "lockcomp/OmbrixInterface.h"

#include <cstdint>
#include <string>

class QWidget;

// The classic lock component, over its dispatch interface _DYelk.
class TYelk : public yelk::gui::ComponentHost
{
public:
    // Throws ComponentCallFailure when the class cannot be found or created.
    explicit TYelk(QWidget* parent);

    std::int16_t get_YelkErrCode();
    void set_Initialize(bool value);
    void set_UserPassWord(const std::u16string& value);
    void set_ShowYelkInfo(bool value);
    std::u16string get_SerialNumber();
    std::u16string get_SpecialID();
    std::u16string get_DataPartition();
    void set_DataPartition(const std::u16string& value);
    std::int32_t get_Counter();
    void set_Counter(std::int32_t value);
    std::int32_t get_Timer();
    void set_Timer(std::int32_t value);
    void set_ServerIP(const std::u16string& value);
    void set_NetWorkINIT(bool value);
    std::int16_t get_OnLineUsers();
    std::int32_t get_NTUserMax();
    std::int32_t get_NTUser();
    void set_NTUser(std::int32_t value);

    void NextHID();
    void FirstHID(const std::u16string& userKey);
    std::u16string GetHIDData(std::int16_t first, std::int16_t second);
    std::u16string GetHIDSpecialID();
    std::int32_t GetHIDNTUserMax();
    std::int32_t GetHIDNTUser();
    std::int32_t GetHIDCounter();
    std::int32_t GetHIDTimer();
    void SetHIDData(const std::u16string& value);
    void SetHIDCounter(std::int32_t value);
    void SetHIDTimer(std::int32_t value);
    std::u16string GetHIDSerialNumber();

private:
    yelk::com::IDispatchable& dispatch() const { return *m_dispatch.get(); }

    yelk::com::ComPtr<yelk::com::IDispatchable> m_dispatch;
};

// The second-model lock component, over its dual interface IOmbrixCtrl.
class TOmbrixCtrl : public yelk::gui::ComponentHost
{
public:
    // Throws ComponentCallFailure when the class cannot be found or created.
    explicit TOmbrixCtrl(QWidget* parent);

    void FindFirst(const std::u16string& userKey, const std::u16string& safeKey1,
                   const std::u16string& safeKey2);
    void FindNext();
    void FindNetwork(const std::u16string& serverAddress, const std::u16string& userKey);
    std::int16_t GetErrorCode();
    yelk::com::Variant GetData(std::int32_t kind);
    void SetData(std::int32_t kind, const yelk::com::Variant& value);

private:
    yelk::com::ComPtr<yelk::lockcomp::IOmbrixCtrl> m_control;
};

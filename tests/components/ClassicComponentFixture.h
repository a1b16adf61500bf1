#pragma once

#include "TempStore.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "lockcomp/YelkInterface.h"
#include "store/LockStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace yelk::test {

namespace id = lockcomp::yelkDispatch;
namespace status = lockcomp::yelkStatus;

// The default store: slot 1 a classic standard lock, slots 2 and 3 classic HID locks.
inline constexpr std::int64_t standardSlot = 1;
inline constexpr std::int64_t firstHidSlot = 2;
inline constexpr std::int64_t secondHidSlot = 3;

inline const std::u16string readKey(store::defaults::classicReadKey.begin(),
                                    store::defaults::classicReadKey.end());
inline const std::u16string readWriteKey(store::defaults::classicReadWriteKey.begin(),
                                         store::defaults::classicReadWriteKey.end());
// What the component answers to a call that needs an open lock, with none open.
inline const std::string noLock = "No lock is open";

// The message of the component call failure body throws; empty when it succeeds.
template <class Body> std::string failureOf(Body&& body)
{
    try {
        body();
    } catch (const com::ComponentCallFailure& failure) {
        return failure.what();
    }
    return {};
}

// The real classic component, loaded from the plug-in folder, over a fresh default lock store.
class ClassicComponentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        com::apartment::initialize();
        com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
        m_yelk = createYelk();
    }

    void TearDown() override
    {
        m_yelk.reset();
        m_store.reset();
        com::apartment::uninitialize();
    }

    static com::ComPtr<com::IDispatchable> createYelk()
    {
        return com::ComponentRegistry::instance().create<com::IDispatchable>(lockcomp::yelkClassId);
    }

    com::IDispatchable& yelk() const { return *m_yelk.get(); }
    com::ComPtr<com::IDrawable> drawable() const { return m_yelk.as<com::IDrawable>(); }

    std::int16_t status() const { return com::getProperty(yelk(), id::YelkErrCode).toSmallInt(); }

    // The page-1 way in: Initialize, the user key, Show Yelk Info.
    static void open(com::IDispatchable& target, const std::u16string& key)
    {
        com::putProperty(target, id::Initialize, true);
        com::putProperty(target, id::UserPassWord, key);
        com::putProperty(target, id::ShowYelkInfo, true);
    }

    std::filesystem::path storePath() const { return m_temp.path(); }
    // The test's own connection to the component's store, for staging and checking locks.
    store::LockStore& store()
    {
        if (!m_store)
            m_store = std::make_unique<store::LockStore>(m_temp.path());
        return *m_store;
    }

private:
    TempStore m_temp;
    std::unique_ptr<store::LockStore> m_store;
    com::ComPtr<com::IDispatchable> m_yelk;
};

} // namespace yelk::test

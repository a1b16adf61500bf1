/*
 * Gives the Ombrix tests a live component and a direct view of the lock store behind it. A test
 * acts through the wrappers, which turn a call's result code and FailureInfo into one string, and
 * then checks the outcome through status(), data() or its own store() connection. SetUp must enter
 * the apartment and set the search folder before it creates the component, and TearDown lets go in
 * the reverse order.
 */
#pragma once

#include "TempStore.h"

#include "com/ComponentRegistry.h"
#include "convert/WideText.h"
#include "lockcomp/OmbrixInterface.h"
#include "store/LockStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace yelk::test {

namespace status = lockcomp::ombrixStatus;

// The default store's second-model locks.
inline constexpr std::int64_t firstOmbrixSlot = 4;
inline constexpr std::int64_t secondOmbrixSlot = 5;

inline std::u16string wide(std::string_view text)
{
    return convert::toUtf16(text);
}

// A default-made Keys holds the three keys of the default locks, so a test can change one member
// and leave the others right.
struct Keys
{
    std::u16string user = wide(store::defaults::ombrixUserKey);
    std::u16string safe1 = wide(store::defaults::ombrixSafeKey1);
    std::u16string safe2 = wide(store::defaults::ombrixSafeKey2);
};

// Opens none of the default locks when given as a user key.
inline const std::u16string otherKey = u"0123456789ABCDEF";

// Adds an attached second-model lock with the default keys, or with user as its user key.
inline std::int64_t addOmbrix(store::LockStore& locks, std::string serial,
                              std::string_view user = store::defaults::ombrixUserKey)
{
    locks::Lock lock;
    lock.model = locks::Model::Ombrix;
    lock.serialNumber = std::move(serial);
    // The NewKey entries own copies of the key text, so the user view need only stay valid during
    // this call. The safe keys stay the default ones even when user is given.
    const store::NewKey keys[] = {{locks::KeyRole::User, std::string(user)},
                                  {locks::KeyRole::Safe1, std::string(store::defaults::ombrixSafeKey1)},
                                  {locks::KeyRole::Safe2, std::string(store::defaults::ombrixSafeKey2)}};
    return locks.addLock(lock, keys);
}

// The description of a failed call; empty when it succeeds.
template <class Call> std::string failureOf(Call&& call)
{
    com::FailureInfo failure;
    if (com::succeeded(call(&failure)))
        return {};
    // A failure that came without a description still yields a non-empty text, since callers take
    // an empty string to mean success.
    return failure.description.empty() ? "(a failure without a description)"
                                       : convert::toUtf8(failure.description);
}

// The real second-model component, loaded from the plug-in folder, over a fresh default lock store.
class OmbrixComponentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        com::apartment::initialize();
        // The registry is one shared instance, so the folder is set again for each test in case an
        // earlier one in the same process pointed it elsewhere.
        com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
        m_ombrix = createOmbrix();
    }

    void TearDown() override
    {
        // The component is released while the apartment is still initialized; uninitialize comes
        // last.
        m_ombrix.reset();
        m_store.reset();
        com::apartment::uninitialize();
    }

    // Static and free of fixture state, so a test can make a second component that acts as a
    // separate session beside m_ombrix.
    static com::ComPtr<lockcomp::IOmbrixCtrl> createOmbrix()
    {
        return com::ComponentRegistry::instance().create<lockcomp::IOmbrixCtrl>(lockcomp::ombrixClassId);
    }

    lockcomp::IOmbrixCtrl& ombrix() const { return *m_ombrix.get(); }
    const com::ComPtr<lockcomp::IOmbrixCtrl>& instance() const { return m_ombrix; }

    // Each answers the failure's description, empty on success.
    std::string findFirst(const Keys& keys = {})
    {
        // The status result is dropped here. An empty string means only that the call succeeded,
        // which it also does when no lock was opened, so tests read status() afterwards.
        std::int16_t ignored = 0;
        return failureOf([&](com::FailureInfo* f) {
            return ombrix().FindFirst(keys.user, keys.safe1, keys.safe2, &ignored, f);
        });
    }
    std::string findNext()
    {
        std::int16_t ignored = 0;
        return failureOf([&](com::FailureInfo* f) { return ombrix().FindNext(&ignored, f); });
    }
    std::string setData(std::int32_t kind, const com::Variant& value)
    {
        std::int16_t ignored = 0;
        return failureOf([&](com::FailureInfo* f) { return ombrix().SetData(kind, value, &ignored, f); });
    }
    // The counterpart of data() for reads that are expected to fail: it gives the description and
    // drops the value.
    std::string dataFailure(std::int32_t kind)
    {
        com::Variant ignored;
        return failureOf([&](com::FailureInfo* f) { return ombrix().GetData(kind, &ignored, f); });
    }

    com::Variant data(std::int32_t kind)
    {
        com::Variant value;
        com::FailureInfo failure;
        // A failed read is recorded as a test failure but does not stop the test; the caller then
        // gets whatever the call left in value.
        EXPECT_EQ(ombrix().GetData(kind, &value, &failure), com::result::ok)
            << convert::toUtf8(failure.description);
        return value;
    }
    std::int16_t status()
    {
        // Starts at -1 so that a call which never wrote its result would not pass for a real
        // status such as Success.
        std::int16_t code = -1;
        EXPECT_EQ(ombrix().GetErrorCode(&code, nullptr), com::result::ok);
        return code;
    }
    // The serial number of the open lock; empty when none is open.
    std::u16string openSerial()
    {
        com::Variant value;
        if (com::failed(ombrix().GetData(lockcomp::OmbrixSerialNumber, &value, nullptr)))
            return {};
        return value.toText();
    }

    std::filesystem::path storePath() const { return m_temp.path(); }
    // The test's own connection to the component's store, for staging and checking locks.
    store::LockStore& store()
    {
        // Opened at the first use and kept until TearDown, so a test that never looks at the store
        // opens no second connection.
        if (!m_store)
            m_store = std::make_unique<store::LockStore>(m_temp.path());
        return *m_store;
    }

private:
    // Declared first and so destroyed last, after the store connection and the component that use
    // the path.
    TempStore m_temp;
    std::unique_ptr<store::LockStore> m_store;
    com::ComPtr<lockcomp::IOmbrixCtrl> m_ombrix;
};

} // namespace yelk::test

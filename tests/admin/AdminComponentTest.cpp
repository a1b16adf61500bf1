// What the admin tool stages is what the classic component, loaded as a plug-in, then sees.
#include "admin/AdminTool.h"
#include "store/LockStore.h"

#include "NamedCase.h"
#include "TempStore.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "convert/WideText.h"
#include "lockcomp/YelkInterface.h"

#include <gtest/gtest.h>

#include <sstream>

namespace yelk::admin {
namespace {

using yelk::test::PrintTo;

namespace id = lockcomp::yelkDispatch;
namespace status = lockcomp::yelkStatus;

struct Step
{
    std::vector<std::string> args;
    std::string input = "";
};

void runToolStep(const Step& step)
{
    std::istringstream in(step.input);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(runAdminTool(step.args, in, out, err), Success) << err.str();
}

class AdminToolAndComponent : public testing::Test
{
protected:
    void SetUp() override
    {
        runToolStep({{"init"}});
        com::apartment::initialize();
        com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
        m_yelk = com::ComponentRegistry::instance().create<com::IDispatchable>(lockcomp::yelkClassId);
    }

    void TearDown() override
    {
        m_yelk.reset();
        com::apartment::uninitialize();
    }

    com::IDispatchable& yelk() { return *m_yelk.get(); }
    std::int16_t status() { return com::getProperty(yelk(), id::YelkErrCode).toSmallInt(); }

    // Initialize opens the first attached classic lock (slot 1 of the default store).
    void openWith(std::string_view key)
    {
        com::putProperty(yelk(), id::Initialize, true);
        ASSERT_EQ(status(), status::Success);
        showInfoWith(key);
    }

    std::int16_t showInfoWith(std::string_view key)
    {
        com::putProperty(yelk(), id::UserPassWord, convert::toUtf16(key));
        com::putProperty(yelk(), id::ShowYelkInfo, true);
        return status();
    }

private:
    test::TempStore m_temp;
    com::ComPtr<com::IDispatchable> m_yelk;
};

TEST_F(AdminToolAndComponent, CellsSetByTheToolAreWhatTheComponentReads)
{
    runToolStep({{"set", "1", "--counter", "1234", "--timer", "-5", "--data", "Grüße vom Werkzeug ✓"}});
    openWith(store::defaults::classicReadKey);
    ASSERT_EQ(status(), status::Success);
    EXPECT_EQ(com::getProperty(yelk(), id::Counter).toInteger(), 1234);
    EXPECT_EQ(com::getProperty(yelk(), id::Timer).toInteger(), -5);
    EXPECT_EQ(com::getProperty(yelk(), id::DataPartition).toText(), u"Grüße vom Werkzeug ✓");
    EXPECT_EQ(convert::toUtf8(com::getProperty(yelk(), id::SerialNumber).toText()), "YS-100001");
}

// With the default lock opened and its key accepted, the tool changes the hardware; the next
// Show Yelk Info reports what the component finds.
struct StagingCase
{
    std::string name;
    std::vector<Step> steps;
    std::int16_t expected;
};

class AdminToolStaging : public AdminToolAndComponent, public testing::WithParamInterface<StagingCase>
{
};

TEST_P(AdminToolStaging, NextShowYelkInfoReportsTheChange)
{
    openWith(store::defaults::classicReadWriteKey);
    ASSERT_EQ(status(), status::Success);
    for (const Step& step : GetParam().steps)
        runToolStep(step);
    EXPECT_EQ(showInfoWith(store::defaults::classicReadWriteKey), GetParam().expected);
}

const std::vector<Step> unplugEveryClassicLock = {{{"unplug", "1"}}, {{"unplug", "2"}}, {{"unplug", "3"}}};

std::vector<Step> plus(std::vector<Step> steps, const Step& step)
{
    steps.push_back(step);
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminToolStaging,
    testing::Values(
        StagingCase{"UnpluggedWithNoOtherLock", unplugEveryClassicLock, status::AbsenceLock},
        StagingCase{"AnotherLockSwappedIn",
                    plus(unplugEveryClassicLock,
                         {{"add", "--model", "classic", "--serial", "YS-100002", "--special-id", "SID-1002"},
                          "read=" + std::string(store::defaults::classicReadKey) +
                              "\nreadwrite=" + std::string(store::defaults::classicReadWriteKey) + "\n"}),
                    status::LockChange},
        StagingCase{"RemovedWhileAnHidLockStaysAttached", {{{"remove", "1"}}}, status::LockChange},
        StagingCase{"UnpluggedAndPluggedBack", plus(unplugEveryClassicLock, {{"plug", "1"}}),
                    status::Success},
        StagingCase{"KeyChangedByTheTool",
                    {{{"set", "1", "--keys-file", "-"}, "readwrite=ABCDEFABCDEFABCD\n"}},
                    status::UserKeyError},
        StagingCase{"OnlyAnotherLocksKeyChanged",
                    {{{"set", "2", "--keys-file", "-"}, "readwrite=ABCDEFABCDEFABCD\n"}},
                    status::Success}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::admin

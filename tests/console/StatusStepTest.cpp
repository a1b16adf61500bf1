#include "ConsoleFixture.h"
#include "NamedCase.h"

#include "lockcomp/YelkInterface.h"

using namespace yelk;
using namespace yelk::test;
using com::InvokeKind;
namespace id = lockcomp::yelkDispatch;

namespace {

using yelk::test::PrintTo;

// A status step of a classic page, and the clicks that open it.
struct StatusStepCase
{
    const char* name;
    const char* page;
    std::vector<const char*> stepsBefore;
    const char* button;
};

class StatusStep : public ConsoleFixture, public testing::WithParamInterface<StatusStepCase>
{
};

// The component sees each read of its status: a status step reads it once for the number, once
// for the message and once to decide what opens, and asks nothing else.
TEST_P(StatusStep, ReadsTheStatusThreeTimesAndNothingElse)
{
    const auto& c = GetParam();
    showPage(c.page);
    for (const char* step : c.stepsBefore)
        click(step);
    ASSERT_TRUE(enabled(c.button));
    const std::size_t callsBefore = yelk().calls.size();
    click(c.button);
    ASSERT_EQ(yelk().calls.size() - callsBefore, 3u);
    for (std::size_t i = callsBefore; i < yelk().calls.size(); ++i) {
        const auto& call = yelk().calls[i];
        EXPECT_EQ(call.id, id::YelkErrCode) << i;
        EXPECT_EQ(call.kind, InvokeKind::PropertyGet) << i;
        EXPECT_TRUE(call.args.empty()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, StatusStep,
    testing::Values(
        StatusStepCase{"ClassicFirst", "TabSheet1", {"INITIALIZE"}, "GET_ERR"},
        StatusStepCase{
            "ClassicSecond", "TabSheet1", {"INITIALIZE", "GET_ERR", "SET_USER_KEY", "SHOW_INFO"}, "GET_ERR2"},
        StatusStepCase{"HidFirst", "TabSheet2", {"FIRST_YELK_HID"}, "GET_ERR_HID"},
        StatusStepCase{
            "HidNext", "TabSheet2", {"FIRST_YELK_HID", "GET_ERR_HID", "NEXT_YELK_HID"}, "GET_ERR_HID2"},
        StatusStepCase{"NetworkFirst", "TabSheet3", {"SET_SERVER_IP", "NETWORK_INIT"}, "GET_ERR_NET"},
        StatusStepCase{"NetworkSecond",
                       "TabSheet3",
                       {"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET", "SET_USER_KEY_NET", "SHOW_INFO_NET"},
                       "GET_ERR_NET2"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

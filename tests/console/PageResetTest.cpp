// The classic pages go back to step 1 when they become visible by a tab change, and only then:
// restoring a minimised window shows them again too, and must leave the opened steps alone.
#include "ConsoleFixture.h"
#include "NamedCase.h"

#include <QApplication>

#include <map>

using namespace yelk::test;

namespace {

using yelk::test::PrintTo;

struct ResetCase
{
    const char* name;
    const char* page;
    std::vector<const char*> steps; // with status 0, these open every step of the page
    const char* lastStep;           // a control that only the last step opens
};

class PageReset : public ConsoleFixture, public testing::WithParamInterface<ResetCase>
{
protected:
    // The enabled state of every named control on the page.
    std::map<std::string, bool> enabledStates(const char* page) const
    {
        std::map<std::string, bool> states;
        for (QWidget* control : find(page)->findChildren<QWidget*>())
            if (!control->objectName().isEmpty())
                states[control->objectName().toStdString()] = control->isEnabled();
        return states;
    }
    void setWindowState(Qt::WindowStates state) const
    {
        window->setWindowState(state);
        QApplication::processEvents();
    }
};

TEST_P(PageReset, RestoringTheMinimisedWindowKeepsTheOpenedSteps)
{
    const auto& c = GetParam();
    showPage(c.page);
    for (const char* step : c.steps)
        click(step);
    ASSERT_TRUE(enabled(c.lastStep));
    const auto opened = enabledStates(c.page);

    setWindowState(Qt::WindowMinimized);
    setWindowState(Qt::WindowNoState);
    EXPECT_EQ(enabledStates(c.page), opened);

    showPage("TabSheet5");
    showPage(c.page);
    EXPECT_FALSE(enabled(c.lastStep));
}

INSTANTIATE_TEST_SUITE_P(
    ClassicPages, PageReset,
    testing::Values(
        ResetCase{"Classic",
                  "TabSheet1",
                  {"INITIALIZE", "GET_ERR", "SET_USER_KEY", "SHOW_INFO", "GET_ERR2"},
                  "SET_COUNTER"},
        ResetCase{"Hid", "TabSheet2", {"FIRST_YELK_HID", "GET_ERR_HID", "NEXT_YELK_HID"}, "GET_ERR_HID2"},
        ResetCase{"Network",
                  "TabSheet3",
                  {"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET", "SET_USER_KEY_NET", "SHOW_INFO_NET",
                   "GET_ERR_NET2"},
                  "SET_COUNTER_NET"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the TabSheet3 page, which the window shows at start. The server address has to be
 * accepted first; connection, status, key, information and a second status follow, and only the
 * last opens the cells. Tests press the real buttons and then compare the scripted component's
 * property values, the control states and the colour of the prompt.
 */
#include "ConsoleFixture.h"

#include "lockcomp/YelkInterface.h"

#include <QApplication>

using namespace yelk;
using namespace yelk::test;
using com::InvokeKind;
using com::Variant;
namespace id = lockcomp::yelkDispatch;

namespace {

// Network users have two read buttons here but no button to set them, unlike on the TabSheet1
// page.
const std::vector<const char*> networkCellControls = {
    "GET_SERIAL_NBR_NET", "GET_SPECIAL_ID_NET", "GET_MAX_NT_NET", "GET_NT_NET",     "GET_DATA_NET",
    "GET_TIMER_NET",      "GET_COUNTER_NET",    "SERIAL_NBR_NET", "SPECIAL_ID_NET", "MAX_NT_USER_NET",
    "NT_USER_NET",        "DATA_NET",           "TIMER_NET",      "COUNTER_NET",    "SET_DATA_NET",
    "SET_TIMER_NET",      "SET_COUNTER_NET"};
// SERVER_IP and SET_SERVER_IP are missing because they stay enabled after a reset.
const std::vector<const char*> networkStepControls = {
    "NETWORK_INIT", "GET_ERR_NET", "GET_ERR_NET2",     "ERR_NBR_NET",   "ERR_NBR_NET2", "MSG_NET2",
    "MSG_NET4",     "MSG_NET3",    "SET_USER_KEY_NET", "SHOW_INFO_NET", "USER_KEY_NET"};

// The window opens on this page, so no switch is needed to run its reset.
class NetworkPage : public ConsoleFixture
{
protected:
    QColor promptBackground() const
    {
        // A palette holds one colour for each role, so the prompt is asked for its own background
        // role instead of assuming one.
        return find("MSG_NET")->palette().color(find("MSG_NET")->backgroundRole());
    }

    void openCells()
    {
        // The address box is preset, so SET_SERVER_IP succeeds without typing. Each later button
        // is opened by the step before it, and both status reads need zero.
        for (const char* step : {"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET", "SET_USER_KEY_NET",
                                 "SHOW_INFO_NET", "GET_ERR_NET2"})
            click(step);
        ASSERT_TRUE(notInState(networkCellControls, true).empty());
    }
};

TEST_F(NetworkPage, AtStartOnlyTheServerAddressStepIsOpen)
{
    EXPECT_EQ(window->PageControl1->currentWidget(), find("TabSheet3"));
    EXPECT_EQ(notInState({"SERVER_IP", "SET_SERVER_IP", "MSG_NET", "Label13"}, true),
              std::vector<std::string>{});
    EXPECT_EQ(notInState(networkCellControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState(networkStepControls, false), std::vector<std::string>{});
    EXPECT_EQ(textOf("SERVER_IP"), "127.0.0.1");
}

TEST_F(NetworkPage, EmptyAddressTurnsThePromptRedAndCallsNothing)
{
    type("SERVER_IP", {});
    click("SET_SERVER_IP");
    EXPECT_EQ(promptBackground(), QColor(Qt::red));
    EXPECT_FALSE(yelk().called(id::ServerIP, InvokeKind::PropertyPut));
    EXPECT_FALSE(enabled("NETWORK_INIT"));

    // The same window goes on with a valid address, to show that the red is taken back and the
    // step opens. Host and port are passed on as one text.
    type("SERVER_IP", QStringLiteral("lockhost:47474"));
    click("SET_SERVER_IP");
    EXPECT_EQ(promptBackground(), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(yelk().values[id::ServerIP], Variant(u"lockhost:47474"));
    EXPECT_TRUE(enabled("NETWORK_INIT"));
}

TEST_F(NetworkPage, BlanksArePassedAsTyped)
{
    // A blank is not empty, so it counts as an address and is neither trimmed nor refused.
    type("SERVER_IP", QStringLiteral(" "));
    click("SET_SERVER_IP");
    EXPECT_EQ(yelk().values[id::ServerIP], Variant(u" "));
}

TEST_F(NetworkPage, RepeatedEmptyAddressLeavesOpenedStepsAlone)
{
    // The preset address opens NETWORK_INIT first. The empty one afterwards changes only the
    // colour.
    click("SET_SERVER_IP");
    type("SERVER_IP", {});
    click("SET_SERVER_IP");
    EXPECT_TRUE(enabled("NETWORK_INIT"));
    EXPECT_EQ(promptBackground(), QColor(Qt::red));
}

TEST_F(NetworkPage, ConnectionStatusOpensTheKeyStepOnlyOnZero)
{
    click("SET_SERVER_IP");
    click("NETWORK_INIT");
    EXPECT_EQ(yelk().values[id::NetWorkINIT], Variant(true));
    yelk().status = 7;
    click("GET_ERR_NET");
    EXPECT_EQ(textOf("ERR_NBR_NET"), "7");
    EXPECT_EQ(textOf("MSG_NET2"), "Error in Login Permission");
    EXPECT_EQ(notInState({"MSG_NET3", "USER_KEY_NET", "SET_USER_KEY_NET"}, false),
              std::vector<std::string>{});
    // The status can be read again without a new connection, and a zero then opens the row that 7
    // left closed.
    yelk().status = 0;
    click("GET_ERR_NET");
    EXPECT_EQ(notInState({"MSG_NET3", "USER_KEY_NET", "SET_USER_KEY_NET"}, true), std::vector<std::string>{});
}

TEST_F(NetworkPage, NegativeStatusShowsMinusOneAndNoMessage)
{
    // Stops one step short of openCells, so that the first status is still zero and only the
    // second one is negative.
    for (const char* step :
         {"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET", "SET_USER_KEY_NET", "SHOW_INFO_NET"})
        click(step);
    yelk().status = -1;
    click("GET_ERR_NET2");
    EXPECT_EQ(textOf("ERR_NBR_NET2"), "-1");
    EXPECT_EQ(textOf("MSG_NET4"), "");
    EXPECT_EQ(notInState(networkCellControls, false), std::vector<std::string>{});
}

TEST_F(NetworkPage, KeyAndInformationStepsThenAllCellsOpen)
{
    openCells();
    // The key was never typed: this is the text already in the box.
    EXPECT_EQ(yelk().values[id::UserPassWord], Variant(u"5A2665819E00C14D"));
    EXPECT_EQ(yelk().values[id::ShowYelkInfo], Variant(true));
    EXPECT_EQ(textOf("MSG_NET4"), "Successfully Initialing");
}

TEST_F(NetworkPage, NetworkUserRowsReadSeatsAndOnLineUsers)
{
    openCells();
    // Three different numbers tell the sources apart. The maximum row must show NTUser, 5, and the
    // current row OnLineUsers, 2, so the 10 may not appear.
    yelk().values[id::NTUser] = std::int32_t{5};
    yelk().values[id::NTUserMax] = std::int32_t{10};
    yelk().values[id::OnLineUsers] = std::int16_t{2};
    click("GET_MAX_NT_NET");
    click("GET_NT_NET");
    EXPECT_EQ(textOf("MAX_NT_USER_NET"), "5");
    EXPECT_EQ(textOf("NT_USER_NET"), "2");
    // The property is not even fetched, which the texts alone could not prove.
    EXPECT_FALSE(yelk().called(id::NTUserMax, InvokeKind::PropertyGet));
}

TEST_F(NetworkPage, CellsReadAndWriteThroughTheProperties)
{
    openCells();
    yelk().values[id::SerialNumber] = Variant(u"YS-9");
    yelk().values[id::Counter] = std::int32_t{12};
    click("GET_SERIAL_NBR_NET");
    click("GET_COUNTER_NET");
    EXPECT_EQ(textOf("SERIAL_NBR_NET"), "YS-9");
    EXPECT_EQ(textOf("COUNTER_NET"), "12");
    type("DATA_NET", QStringLiteral("über"));
    // Hexadecimal again: "$10" is 16.
    type("TIMER_NET", QStringLiteral("$10"));
    click("SET_DATA_NET");
    click("SET_TIMER_NET");
    EXPECT_EQ(yelk().values[id::DataPartition], Variant(u"über"));
    EXPECT_EQ(yelk().values[id::Timer], Variant(std::int32_t{16}));
    type("COUNTER_NET", {});
    click("SET_COUNTER_NET");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'' is not a valid integer value.");
    // The 12 assigned above was scripted directly and is not a recorded put, so a put found here
    // could only come from the button.
    EXPECT_FALSE(yelk().called(id::Counter, InvokeKind::PropertyPut));
}

TEST_F(NetworkPage, ShowingThePageAgainClosesAllButTheAddressStepAndKeepsTheColour)
{
    openCells();
    // Turns the prompt red before the page is left.
    type("SERVER_IP", {});
    click("SET_SERVER_IP");
    showPage("TabSheet1");
    showPage("TabSheet3");
    EXPECT_EQ(notInState(networkCellControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState(networkStepControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState({"SERVER_IP", "SET_SERVER_IP"}, true), std::vector<std::string>{});
    // The reset does not touch the colour, so the red stays although the page was shown anew.
    EXPECT_EQ(promptBackground(), QColor(Qt::red));
}

} // namespace

// The two network pages end to end: the console's windows, the real components and the real lock
// server program on loopback, on a port it picks, over the test's store.
#include "EndToEndFixture.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"

#include "DefaultLocks.h"
#include "store/LockStore.h"

using namespace yelk;
using namespace yelk::test;

namespace {

class NetworkWalk : public EndToEnd
{
protected:
    QString serverText() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }
    // The test's own connection to the served store, for staging and checking locks.
    store::LockStore locks() const { return store::LockStore(store.path()); }

    // Steps 1 to 6 of "HID(NET)" with the default read/write key: server, Network Init and its
    // status, key, Show Yelk Info and its status.
    void walkToTheCells()
    {
        showPage("TabSheet3");
        type("SERVER_IP", serverText());
        clickAll({"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET"});
        ASSERT_EQ(textOf("ERR_NBR_NET"), "0");
        ASSERT_EQ(textOf("MSG_NET2"), "Successfully Initialing");
        clickAll({"SET_USER_KEY_NET", "SHOW_INFO_NET", "GET_ERR_NET2"});
    }
    // "Find Network Ombrix" with the default user key and the status button.
    void findNetworkOmbrix()
    {
        showPage("TabSheet5");
        type("txtServerIP", serverText());
        clickAll({"Button5", "Button6"});
    }

    ServerProcess server{store.path()};
};

TEST_F(NetworkWalk, HidNetFromServerIpToEveryCell)
{
    walkToTheCells();
    ASSERT_EQ(textOf("ERR_NBR_NET2"), "0");
    clickAll({"GET_SERIAL_NBR_NET", "GET_SPECIAL_ID_NET", "GET_MAX_NT_NET", "GET_NT_NET", "GET_DATA_NET",
              "GET_TIMER_NET", "GET_COUNTER_NET"});
    EXPECT_EQ(textOf("SERIAL_NBR_NET"), "YS-100001");
    EXPECT_EQ(textOf("SPECIAL_ID_NET"), "SID-1001");
    EXPECT_EQ(textOf("MAX_NT_USER_NET"), "5"); // "Get NT User": the seats the lock grants
    EXPECT_EQ(textOf("NT_USER_NET"), "1");     // "Get On Line User": this console's seat
    EXPECT_EQ(textOf("DATA_NET"), "Hello from Yelk");
    EXPECT_EQ(textOf("TIMER_NET"), "0");
    EXPECT_EQ(textOf("COUNTER_NET"), "0");

    type("DATA_NET", QStringLiteral("Grüße über das Netz ✓"));
    type("TIMER_NET", QStringLiteral("3600"));
    type("COUNTER_NET", QStringLiteral("$FF"));
    clickAll({"SET_DATA_NET", "SET_TIMER_NET", "SET_COUNTER_NET"});
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    const auto lock = locks().lock(classicSlot);
    EXPECT_EQ(lock->dataPartition, "Grüße über das Netz ✓");
    EXPECT_EQ(lock->timer, 3600);
    EXPECT_EQ(lock->counter, 255);
    clickAll({"GET_DATA_NET", "GET_COUNTER_NET"});
    EXPECT_EQ(textOf("DATA_NET"), "Grüße über das Netz ✓");
    EXPECT_EQ(textOf("COUNTER_NET"), "255");

    auto second = anotherConsole();
    inConsole(second, [&] {
        walkToTheCells();
        EXPECT_EQ(textOf("ERR_NBR_NET2"), "0");
    });
    click("GET_NT_NET");
    EXPECT_EQ(textOf("NT_USER_NET"), "2");
}

TEST_F(NetworkWalk, TwoConsolesRaceForTheLastSeat)
{
    locks().write(classicSlot, locks::Cell::NtUser, std::int32_t{1});
    auto second = anotherConsole();
    // Both connect while the seat is free; both logins then race for it.
    showPage("TabSheet3");
    type("SERVER_IP", serverText());
    clickAll({"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET"});
    inConsole(second, [&] {
        showPage("TabSheet3");
        type("SERVER_IP", serverText());
        clickAll({"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET"});
        EXPECT_EQ(textOf("ERR_NBR_NET"), "0");
    });
    ASSERT_EQ(textOf("ERR_NBR_NET"), "0");

    clickAll({"SET_USER_KEY_NET", "SHOW_INFO_NET", "GET_ERR_NET2"});
    inConsole(second, [&] { clickAll({"SET_USER_KEY_NET", "SHOW_INFO_NET", "GET_ERR_NET2"}); });

    EXPECT_EQ(textOf("ERR_NBR_NET2"), "0");
    EXPECT_TRUE(enabled("GET_COUNTER_NET"));
    inConsole(second, [&] {
        EXPECT_EQ(textOf("ERR_NBR_NET2"), "7");
        EXPECT_EQ(textOf("MSG_NET4"), "Error in Login Permission");
        EXPECT_FALSE(enabled("GET_COUNTER_NET"));
    });
    click("GET_NT_NET");
    EXPECT_EQ(textOf("NT_USER_NET"), "1");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(NetworkWalk, OmbrixNetFindReadOnLineUsersAndWriteTheTimer)
{
    findNetworkOmbrix();
    ASSERT_EQ(textOf("lblErrorNet"), "0");
    pick("ComboBox3", 0);
    EXPECT_EQ(textOf("txtAnswerNet"), "OM-300001");
    pick("ComboBox3", 7);
    EXPECT_EQ(textOf("txtAnswerNet"), "1");

    pick("ComboBox4", 2);
    type("txtSetdataNet", QStringLiteral("3600"));
    click("Button3");
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    pick("ComboBox3", 4);
    EXPECT_EQ(textOf("txtAnswerNet"), "3600");
    EXPECT_EQ(textOf("lblErrorNet"), "0");
    EXPECT_EQ(locks().lock(ombrixSlot)->timer, 3600);
}

// An address the component cannot read is an outcome to show, not a failure: the operator reads it
// with the status button, as on the classic network page.
TEST_F(NetworkWalk, OmbrixNetEmptyServerBoxShowsStatusFive)
{
    showPage("TabSheet5");
    type("txtServerIP", {});
    click("Button5");
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    ASSERT_TRUE(enabled("Button6"));
    click("Button6");
    EXPECT_EQ(textOf("lblErrorNet"), "5");
    EXPECT_FALSE(enabled("GroupBox12"));
    EXPECT_FALSE(enabled("GroupBox13"));
}

// A lock server of the first protocol version answers the TLS handshake in plain text: the page
// shows the exchange failure, and "yelk-lockserver diagnose" names the other version.
TEST_F(NetworkWalk, ServerOfAnotherVersionShowsStatusSix)
{
    const ScriptedServer older([](const protocol::Message&) { return std::optional<std::string>(); },
                               ScriptedServer::Transport::PlainText);
    showPage("TabSheet3");
    type("SERVER_IP", QStringLiteral("127.0.0.1:%1").arg(older.port()));
    clickAll({"SET_SERVER_IP", "NETWORK_INIT", "GET_ERR_NET"});
    EXPECT_EQ(textOf("ERR_NBR_NET"), "6");
    EXPECT_EQ(textOf("MSG_NET2"), "Error in Send Recieve");
    EXPECT_FALSE(enabled("USER_KEY_NET"));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

TEST_F(NetworkWalk, OmbrixNetSecondConsoleHoldingTheLastSeatKeepsAThirdOut)
{
    locks().write(ombrixSlot, locks::Cell::NtUser, std::int32_t{2});
    findNetworkOmbrix();
    ASSERT_EQ(textOf("lblErrorNet"), "0");
    auto second = anotherConsole();
    inConsole(second, [&] {
        findNetworkOmbrix();
        EXPECT_EQ(textOf("lblErrorNet"), "0");
    });

    auto third = anotherConsole();
    inConsole(third, [&] {
        findNetworkOmbrix();
        EXPECT_EQ(textOf("lblErrorNet"), "7");
        EXPECT_FALSE(enabled("GroupBox12"));
    });
    pick("ComboBox3", 7);
    EXPECT_EQ(textOf("txtAnswerNet"), "2");
    EXPECT_TRUE(boxes.empty());
}

} // namespace

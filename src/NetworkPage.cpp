// "HID(NET)": reaches a classic lock through a lock server named by address.

#include "Unit1.h"

#include "lockcomp/YELKLib_TLB.h"
#include "locks/DefaultKeys.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Lays out seven numbered steps, two more than the first page needs before its cells, since a
// server must be named and contacted first. Only SERVER_IP and its button start enabled. The later
// click handlers open the rest in order: network start, error code, key, info, second error code,
// cells.
void TYELK_SARNET::buildTabSheet3()
{
    QWidget* p = TabSheet3;
    MSG_NET = label(p, "MSG_NET",
                    QStringLiteral("please enter Server IP and then press button \" Set Server IP \""),
                    {24, 8, 305, 17});
    // The prompt paints its own background, button face until an empty address turns it red.
    MSG_NET->setAutoFillBackground(true);
    // The fill colour is taken from the palette's Button entry, the one that SET_SERVER_IPClick
    // changes. With another role here, the red warning would not appear.
    MSG_NET->setBackgroundRole(QPalette::Button);
    Label13 = label(p, "Label13", QStringLiteral("1 :"), {8, 32, 17, 17});
    // Filled with the local machine's address, so a lock server running on the same computer can
    // be tried without typing.
    SERVER_IP = edit(p, "SERVER_IP", QStringLiteral("127.0.0.1"), {24, 32, 137, 25}, 1, true);
    SET_SERVER_IP = button(p, "SET_SERVER_IP", QStringLiteral("Set Server IP"), {168, 32, 97, 25}, 2, true,
                           &TYELK_SARNET::SET_SERVER_IPClick);
    Label14 = label(p, "Label14", QStringLiteral("2 :"), {8, 64, 17, 17});
    NETWORK_INIT = button(p, "NETWORK_INIT", QStringLiteral("Network Init"), {24, 64, 97, 25}, 3, false,
                          &TYELK_SARNET::NETWORK_INITClick);
    Label15 = label(p, "Label15", QStringLiteral("3 :"), {8, 98, 17, 17});
    GET_ERR_NET = button(p, "GET_ERR_NET", QStringLiteral("Get Yelk Error"), {24, 98, 97, 25}, 4, false,
                         &TYELK_SARNET::GET_ERR_NETClick);
    ERR_NBR_NET = edit(p, "ERR_NBR_NET", {}, {126, 98, 41, 25}, 5, false);
    MSG_NET2 = label(p, "MSG_NET2", {}, {176, 98, 297, 23});
    MSG_NET3 =
        label(p, "MSG_NET3",
              QStringLiteral("for setting data you have to enter read/write key & for getting data you can "
                             "use read key."),
              {26, 136, 427, 17}, false);
    Label16 = label(p, "Label16", QStringLiteral("4 :"), {8, 151, 17, 17});
    USER_KEY_NET = edit(p, "USER_KEY_NET", QLatin1String(yelk::locks::defaults::classicReadWriteKey),
                        {24, 152, 273, 25}, 17, false);
    SET_USER_KEY_NET = button(p, "SET_USER_KEY_NET", QStringLiteral("Set User Key"), {304, 152, 97, 25}, 18,
                              false, &TYELK_SARNET::SET_USER_KEY_NETClick);
    Label17 = label(p, "Label17", QStringLiteral("5 :"), {8, 190, 17, 17});
    SHOW_INFO_NET = button(p, "SHOW_INFO_NET", QStringLiteral("Show Yelk Info"), {24, 186, 97, 25}, 16, false,
                           &TYELK_SARNET::SHOW_INFO_NETClick);
    Label18 = label(p, "Label18", QStringLiteral("6 :"), {8, 223, 17, 17});
    GET_ERR_NET2 = button(p, "GET_ERR_NET2", QStringLiteral("Get Yelk Error"), {24, 218, 97, 25}, 15, false,
                          &TYELK_SARNET::GET_ERR_NET2Click);
    ERR_NBR_NET2 = edit(p, "ERR_NBR_NET2", {}, {126, 218, 41, 25}, 14, false);
    MSG_NET4 = label(p, "MSG_NET4", {}, {176, 220, 297, 23});
    Label22 = label(p, "Label22", QStringLiteral("7 :"), {8, 255, 17, 17});
    GroupBox8 = group(p, "GroupBox8", QStringLiteral("now you can set and get data"), {24, 256, 473, 257}, 6);

    QWidget* g8 = GroupBox8;
    GET_SERIAL_NBR_NET = button(g8, "GET_SERIAL_NBR_NET", QStringLiteral("Get Serial Number"),
                                {8, 24, 105, 25}, 1, false, &TYELK_SARNET::GET_SERIAL_NBR_NETClick);
    GET_SPECIAL_ID_NET = button(g8, "GET_SPECIAL_ID_NET", QStringLiteral("Get Special ID"), {8, 56, 105, 25},
                                0, false, &TYELK_SARNET::GET_SPECIAL_ID_NETClick);
    GET_MAX_NT_NET = button(g8, "GET_MAX_NT_NET", QStringLiteral("Get NT User"), {9, 87, 105, 25}, 2, false,
                            &TYELK_SARNET::GET_MAX_NT_NETClick);
    GET_NT_NET = button(g8, "GET_NT_NET", QStringLiteral("Get On Line User"), {9, 118, 105, 25}, 3, false,
                        &TYELK_SARNET::GET_NT_NETClick);
    GET_DATA_NET = button(g8, "GET_DATA_NET", QStringLiteral("Get Data Partition"), {8, 152, 105, 25}, 4,
                          false, &TYELK_SARNET::GET_DATA_NETClick);
    GET_TIMER_NET = button(g8, "GET_TIMER_NET", QStringLiteral("Get Timer"), {8, 184, 105, 25}, 5, false,
                           &TYELK_SARNET::GET_TIMER_NETClick);
    GET_COUNTER_NET = button(g8, "GET_COUNTER_NET", QStringLiteral("Get Counter"), {8, 216, 105, 25}, 6,
                             false, &TYELK_SARNET::GET_COUNTER_NETClick);
    SET_DATA_NET = button(g8, "SET_DATA_NET", QStringLiteral("Set Data Partition"), {360, 152, 105, 25}, 7,
                          false, &TYELK_SARNET::SET_DATA_NETClick);
    SET_TIMER_NET = button(g8, "SET_TIMER_NET", QStringLiteral("Set Timer"), {360, 184, 105, 25}, 8, false,
                           &TYELK_SARNET::SET_TIMER_NETClick);
    SET_COUNTER_NET = button(g8, "SET_COUNTER_NET", QStringLiteral("Set Counter"), {360, 216, 105, 25}, 9,
                             false, &TYELK_SARNET::SET_COUNTER_NETClick);

    // The cell boxes belong to the page and lie over the group, each on the row of its buttons.
    SERIAL_NBR_NET = edit(p, "SERIAL_NBR_NET", {}, {144, 280, 233, 25}, 7, false);
    // Page coordinates: the group's top of 256 plus the button's top of 56 gives 312. If GroupBox8
    // moves, these boxes must move by the same amount. They must also be created after it, because
    // Qt stacks later siblings on top, and the group would otherwise lie over them.
    SPECIAL_ID_NET = edit(p, "SPECIAL_ID_NET", {}, {144, 312, 233, 25}, 9, false);
    MAX_NT_USER_NET = edit(p, "MAX_NT_USER_NET", {}, {144, 344, 233, 25}, 10, false);
    NT_USER_NET = edit(p, "NT_USER_NET", {}, {144, 376, 233, 25}, 8, false);
    DATA_NET = edit(p, "DATA_NET", {}, {144, 408, 233, 25}, 11, false);
    TIMER_NET = edit(p, "TIMER_NET", {}, {144, 440, 233, 25}, 12, false);
    COUNTER_NET = edit(p, "COUNTER_NET", {}, {144, 472, 233, 25}, 13, false);
}

// The controls that need an opened lock: seven Get buttons, seven boxes and three Set buttons, as
// this page has none for the NT user. They are listed one by one, boxes included, because the
// boxes are not children of GroupBox8 and would not follow the group if it were disabled.
std::vector<QWidget*> TYELK_SARNET::networkCellControls() const
{
    return {GET_SERIAL_NBR_NET, GET_SPECIAL_ID_NET, GET_MAX_NT_NET, GET_NT_NET,     GET_DATA_NET,
            GET_TIMER_NET,      GET_COUNTER_NET,    SERIAL_NBR_NET, SPECIAL_ID_NET, MAX_NT_USER_NET,
            NT_USER_NET,        DATA_NET,           TIMER_NET,      COUNTER_NET,    SET_DATA_NET,
            SET_TIMER_NET,      SET_COUNTER_NET};
}

// Only an empty address is stopped here; any other text goes to the component unchanged, and
// whether it leads to a server is learned later through GET_ERR_NET.
void TYELK_SARNET::SET_SERVER_IPClick(QObject*)
{
    // Starts from the label's own palette so that only the Button colour changes and the others
    // are kept.
    QPalette palette = MSG_NET->palette();
    if (SERVER_IP->text().isEmpty()) {
        palette.setColor(QPalette::Button, Qt::red);
        MSG_NET->setPalette(palette);
        // Leaves before touching Yelk1: an address set earlier is not replaced, and NETWORK_INIT
        // keeps the state it had.
        return;
    }
    // The normal colour has to come from the application, because the label's own palette may
    // still hold the red of an earlier empty attempt.
    palette.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
    MSG_NET->setPalette(palette);
    Yelk1->set_ServerIP(wide(SERVER_IP->text()));
    NETWORK_INIT->setEnabled(true);
}

// Asks the component to start its network side. The address must have been set before this, which
// holds because only SET_SERVER_IPClick enables this button. Success or failure is read in the
// next step.
void TYELK_SARNET::NETWORK_INITClick(QObject*)
{
    Yelk1->set_NetWorkINIT(true);
    GET_ERR_NET->setEnabled(true);
}

// A zero code enables the key step with its hint. Any other code leaves the page unchanged, so the
// operator can correct the address and start the network again.
void TYELK_SARNET::GET_ERR_NETClick(QObject*)
{
    if (showStatus(ERR_NBR_NET, MSG_NET2) != 0)
        return;
    MSG_NET3->setEnabled(true);
    USER_KEY_NET->setEnabled(true);
    SET_USER_KEY_NET->setEnabled(true);
}

// Uses the same property of the same Yelk1 as the first page, so a key set on either page replaces
// the other's. The key is not judged here: SHOW_INFO_NET is enabled in any case, and the status is
// read after it.
void TYELK_SARNET::SET_USER_KEY_NETClick(QObject*)
{
    Yelk1->set_UserPassWord(wide(USER_KEY_NET->text()));
    SHOW_INFO_NET->setEnabled(true);
}

void TYELK_SARNET::SHOW_INFO_NETClick(QObject*)
{
    Yelk1->set_ShowYelkInfo(true);
    GET_ERR_NET2->setEnabled(true);
}

// The last gate: the cells are enabled only when the status after key and info is zero.
void TYELK_SARNET::GET_ERR_NET2Click(QObject*)
{
    if (showStatus(ERR_NBR_NET2, MSG_NET4) == 0)
        EnableControlsNet();
}

// The cell handlers use the same properties as the first page. Nothing in the calls says that the
// lock is remote; that rests on the address and network start given to Yelk1 in the earlier steps.
void TYELK_SARNET::GET_SERIAL_NBR_NETClick(QObject*)
{
    SERIAL_NBR_NET->setText(text(Yelk1->get_SerialNumber()));
}
void TYELK_SARNET::GET_SPECIAL_ID_NETClick(QObject*)
{
    SPECIAL_ID_NET->setText(text(Yelk1->get_SpecialID()));
}
// Captioned "Get NT User": the seats the lock grants, shown in the third row's box.
void TYELK_SARNET::GET_MAX_NT_NETClick(QObject*)
{
    // The first page's similarly named button reads get_NTUserMax, so the two boxes do not show
    // the same figure.
    MAX_NT_USER_NET->setText(number(Yelk1->get_NTUser()));
}
// Captioned "Get On Line User": the seats in use now.
void TYELK_SARNET::GET_NT_NETClick(QObject*)
{
    // The first page's GET_NT reads get_NTUser, which on this page belongs to the row above.
    NT_USER_NET->setText(number(Yelk1->get_OnLineUsers()));
}
void TYELK_SARNET::GET_DATA_NETClick(QObject*)
{
    DATA_NET->setText(text(Yelk1->get_DataPartition()));
}
void TYELK_SARNET::SET_DATA_NETClick(QObject*)
{
    Yelk1->set_DataPartition(wide(DATA_NET->text()));
}
void TYELK_SARNET::GET_TIMER_NETClick(QObject*)
{
    TIMER_NET->setText(number(Yelk1->get_Timer()));
}
void TYELK_SARNET::SET_TIMER_NETClick(QObject*)
{
    Yelk1->set_Timer(takeNumber(TIMER_NET));
}
void TYELK_SARNET::GET_COUNTER_NETClick(QObject*)
{
    COUNTER_NET->setText(number(Yelk1->get_Counter()));
}
void TYELK_SARNET::SET_COUNTER_NETClick(QObject*)
{
    // Written from the box that GET_COUNTER_NET fills, so reading, changing and writing back needs
    // no second box.
    Yelk1->set_Counter(takeNumber(COUNTER_NET));
}

// Takes the page back to naming a server. SERVER_IP and SET_SERVER_IP are in neither list and stay
// usable. The prompt's colour is not reset, so a red background lasts until an address is
// accepted.
void TYELK_SARNET::TabSheet3Show(QObject*)
{
    setControlsEnabled(networkCellControls(), false);
    setControlsEnabled({NETWORK_INIT, GET_ERR_NET, GET_ERR_NET2, ERR_NBR_NET, ERR_NBR_NET2, MSG_NET2,
                        MSG_NET4, MSG_NET3, SET_USER_KEY_NET, SHOW_INFO_NET, USER_KEY_NET},
                       false);
}

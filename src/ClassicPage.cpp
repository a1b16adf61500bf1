// "Yelk And HID(Single)": opens one classic lock in numbered steps, then reads and writes its cells.

#include "Unit1.h"

#include "lockcomp/YELKLib_TLB.h"
#include "locks/DefaultKeys.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Lays the page out from top to bottom as numbered steps. Apart from INITIALIZE, its buttons and
// edit boxes start disabled, and the click handlers below enable them step by step: initialize,
// error code, user key, show info, error code again, and then the cells in GroupBox2.
void TYELK_SARNET::buildTabSheet1()
{
    GroupBox1 = group(TabSheet1, "GroupBox1",
                      QStringLiteral("you can use for both of them but not recommended for HID"),
                      {8, 8, 489, 553}, 0);
    QWidget* g1 = GroupBox1;
    Label1 = label(g1, "Label1", QStringLiteral("1 :"), {16, 24, 17, 18});
    INITIALIZE = button(g1, "INITIALIZE", QStringLiteral("Initialize"), {32, 24, 75, 25}, 0, true,
                        &TYELK_SARNET::INITIALIZEClick);
    Label2 = label(g1, "Label2", QStringLiteral("2 :"), {16, 56, 17, 25});
    GET_ERR = button(g1, "GET_ERR", QStringLiteral("Get Yelk Error Code"), {32, 56, 125, 25}, 1, false,
                     &TYELK_SARNET::GET_ERRClick);
    ERR_NBR = edit(g1, "ERR_NBR", {}, {160, 56, 41, 25}, 2, false);
    MSG = label(g1, "MSG", {}, {208, 56, 217, 25});
    // This hint starts disabled with the key box it explains, and GET_ERRClick enables the two
    // together.
    MSG2 = label(
        g1, "MSG2",
        QStringLiteral("for setting data you have to enter read/write key & for getting data you can use "
                       "read key."),
        {16, 96, 457, 17}, false);
    Label3 = label(g1, "Label3", QStringLiteral("3 : UserKey :"), {16, 115, 65, 17});
    USER_KEY = edit(g1, "USER_KEY", QLatin1String(yelk::locks::defaults::classicReadWriteKey),
                    {80, 112, 241, 25}, 3, false);
    SET_USER_KEY = button(g1, "SET_USER_KEY", QStringLiteral("Set User Password"), {328, 112, 113, 25}, 4,
                          false, &TYELK_SARNET::SET_USER_KEYClick);
    Label4 = label(g1, "Label4", QStringLiteral("4 :"), {16, 152, 25, 17});
    SHOW_INFO = button(g1, "SHOW_INFO", QStringLiteral("Show Yelk Info"), {32, 152, 97, 25}, 5, false,
                       &TYELK_SARNET::SHOW_INFOClick);
    Label5 = label(g1, "Label5", QStringLiteral("5 :"), {16, 184, 17, 25});
    GET_ERR2 = button(g1, "GET_ERR2", QStringLiteral("Get Yelk Error Code"), {32, 184, 125, 25}, 6, false,
                      &TYELK_SARNET::GET_ERR2Click);
    ERR_NBR2 = edit(g1, "ERR_NBR2", {}, {160, 184, 41, 25}, 7, false);
    MSG3 = label(g1, "MSG3", {}, {208, 184, 217, 25});
    Label6 = label(g1, "Label6", QStringLiteral("6 :"), {16, 224, 17, 17});
    GroupBox2 =
        group(g1, "GroupBox2", QStringLiteral("Now you can set and get lock data"), {32, 224, 437, 249}, 8);

    // Each cell has one row, 32 below the last, and its controls share the same top. The NT user
    // row at 120 runs from the Get button (16 to 121) over the box (128 to 313) to the Set button
    // (320 to 425). Serial number, special ID and the NT maximum have no Set button, as this page
    // only reads them.
    QWidget* g2 = GroupBox2;
    GET_SERIAL_NBR = button(g2, "GET_SERIAL_NBR", QStringLiteral("Get Serial Number"), {16, 24, 105, 25}, 0,
                            false, &TYELK_SARNET::GET_SERIAL_NBRClick);
    GET_SPECIAL_ID = button(g2, "GET_SPECIAL_ID", QStringLiteral("Get Special ID"), {16, 56, 105, 25}, 1,
                            false, &TYELK_SARNET::GET_SPECIAL_IDClick);
    GET_MAX_NT = button(g2, "GET_MAX_NT", QStringLiteral("Get Max NT User"), {16, 88, 105, 25}, 2, false,
                        &TYELK_SARNET::GET_MAX_NTClick);
    GET_NT = button(g2, "GET_NT", QStringLiteral("Get NT User"), {16, 120, 105, 25}, 3, false,
                    &TYELK_SARNET::GET_NTClick);
    GET_DATA = button(g2, "GET_DATA", QStringLiteral("Get Data Partition"), {16, 152, 105, 25}, 4, false,
                      &TYELK_SARNET::GET_DATAClick);
    GET_TIMER = button(g2, "GET_TIMER", QStringLiteral("Get Timer"), {16, 184, 105, 25}, 5, false,
                       &TYELK_SARNET::GET_TIMERClick);
    GET_COUNTER = button(g2, "GET_COUNTER", QStringLiteral("Get Counter"), {16, 216, 105, 25}, 6, false,
                         &TYELK_SARNET::GET_COUNTERClick);
    SERIAL_NBR = edit(g2, "SERIAL_NBR", {}, {128, 24, 185, 25}, 7, false);
    SPECIAL_ID = edit(g2, "SPECIAL_ID", {}, {128, 56, 185, 25}, 8, false);
    MAX_NT_USER = edit(g2, "MAX_NT_USER", {}, {128, 88, 185, 25}, 9, false);
    NT_USER = edit(g2, "NT_USER", {}, {128, 120, 185, 25}, 10, false);
    DATA = edit(g2, "DATA", {}, {128, 152, 185, 25}, 11, false);
    TIMER = edit(g2, "TIMER", {}, {128, 184, 185, 25}, 12, false);
    COUNTER = edit(g2, "COUNTER", {}, {128, 216, 185, 25}, 13, false);
    SET_NT = button(g2, "SET_NT", QStringLiteral("Set NT User"), {320, 120, 105, 25}, 14, false,
                    &TYELK_SARNET::SET_NTClick);
    SET_DATA = button(g2, "SET_DATA", QStringLiteral("Set Data Partition"), {320, 152, 105, 25}, 15, false,
                      &TYELK_SARNET::SET_DATAClick);
    SET_TIMER = button(g2, "SET_TIMER", QStringLiteral("Set Timer"), {320, 184, 105, 25}, 16, false,
                       &TYELK_SARNET::SET_TIMERClick);
    SET_COUNTER = button(g2, "SET_COUNTER", QStringLiteral("Set Counter"), {320, 216, 105, 25}, 17, false,
                         &TYELK_SARNET::SET_COUNTERClick);
}

// Starts the lock component but does not look at the outcome. That is left to GET_ERR, which is
// why only the error step is enabled here.
void TYELK_SARNET::INITIALIZEClick(QObject*)
{
    Yelk1->set_Initialize(true);
    GET_ERR->setEnabled(true);
    ERR_NBR->setEnabled(true);
}

// Closes step 2. The code that showStatus returns decides: zero enables the key step, any other
// value leaves the page as it stands, so the operator can press INITIALIZE again. Controls enabled
// by an earlier zero are not disabled again here.
void TYELK_SARNET::GET_ERRClick(QObject*)
{
    if (showStatus(ERR_NBR, MSG) != 0)
        return;
    MSG2->setEnabled(true);
    SET_USER_KEY->setEnabled(true);
    USER_KEY->setEnabled(true);
}

// Hands over the key as typed, an empty one too. SHOW_INFO is enabled whatever the key was,
// because a verdict is asked for only in GET_ERR2Click.
void TYELK_SARNET::SET_USER_KEYClick(QObject*)
{
    Yelk1->set_UserPassWord(wide(USER_KEY->text()));
    SHOW_INFO->setEnabled(true);
}

void TYELK_SARNET::SHOW_INFOClick(QObject*)
{
    // Setting this property works as a command. Its result is read in the next step, so GET_ERR2
    // must come after it.
    Yelk1->set_ShowYelkInfo(true);
    GET_ERR2->setEnabled(true);
}

// The gate to the cells: EnableControls is called only on status zero, after key and info have
// been sent. It has its own box and label, so the result of step 2 stays on view beside it.
void TYELK_SARNET::GET_ERR2Click(QObject*)
{
    if (showStatus(ERR_NBR2, MSG3) == 0)
        EnableControls();
}

// The read handlers from here on share one pattern: get a property of Yelk1, convert it with text
// or number, and replace what the box holds. They do not ask for the error code, so the box shows
// whatever the getter returned.
void TYELK_SARNET::GET_SERIAL_NBRClick(QObject*)
{
    SERIAL_NBR->setText(text(Yelk1->get_SerialNumber()));
}
void TYELK_SARNET::GET_SPECIAL_IDClick(QObject*)
{
    SPECIAL_ID->setText(text(Yelk1->get_SpecialID()));
}
void TYELK_SARNET::GET_MAX_NTClick(QObject*)
{
    MAX_NT_USER->setText(number(Yelk1->get_NTUserMax()));
}
void TYELK_SARNET::GET_NTClick(QObject*)
{
    NT_USER->setText(number(Yelk1->get_NTUser()));
}
// Reads from the same box that GET_NT fills, so a value can be fetched, edited and written back.
// Pressing Get before Set replaces what was typed. The data, timer and counter pairs work the same
// way.
void TYELK_SARNET::SET_NTClick(QObject*)
{
    Yelk1->set_NTUser(takeNumber(NT_USER));
}
void TYELK_SARNET::GET_DATAClick(QObject*)
{
    DATA->setText(text(Yelk1->get_DataPartition()));
}
void TYELK_SARNET::SET_DATAClick(QObject*)
{
    Yelk1->set_DataPartition(wide(DATA->text()));
}
void TYELK_SARNET::GET_TIMERClick(QObject*)
{
    TIMER->setText(number(Yelk1->get_Timer()));
}
void TYELK_SARNET::SET_TIMERClick(QObject*)
{
    Yelk1->set_Timer(takeNumber(TIMER));
}
void TYELK_SARNET::GET_COUNTERClick(QObject*)
{
    COUNTER->setText(number(Yelk1->get_Counter()));
}
void TYELK_SARNET::SET_COUNTERClick(QObject*)
{
    Yelk1->set_Counter(takeNumber(COUNTER));
}

// The controls that depend on an opened lock: seven Get buttons, seven boxes and four Set buttons.
// TabSheet1Show disables exactly this list together with its own step controls, so a cell control
// added to the page but not here would keep its old state when the page is shown.
std::vector<QWidget*> TYELK_SARNET::classicCellControls() const
{
    return {GET_SERIAL_NBR, GET_SPECIAL_ID, GET_MAX_NT, GET_NT,      GET_DATA,  GET_TIMER,
            GET_COUNTER,    SERIAL_NBR,     SPECIAL_ID, MAX_NT_USER, NT_USER,   DATA,
            TIMER,          COUNTER,        SET_NT,     SET_DATA,    SET_TIMER, SET_COUNTER};
}

// Takes the page back to its first step. INITIALIZE is in neither list and so stays available as
// the way in. Only the enabled state changes: texts in the boxes remain, and Yelk1 is not touched.
void TYELK_SARNET::TabSheet1Show(QObject*)
{
    setControlsEnabled(classicCellControls(), false);
    setControlsEnabled(
        {GET_ERR, ERR_NBR, MSG, MSG2, MSG3, USER_KEY, SET_USER_KEY, SHOW_INFO, GET_ERR2, ERR_NBR2}, false);
}

// "HID(Single)": opens HID locks one after another with one user key and works on each in turn.

#include "Unit1.h"

#include "lockcomp/YELKLib_TLB.h"
#include "lockcomp/YelkInterface.h"
#include "locks/DefaultKeys.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Lays out the page around a walk over several locks. Only the user key box and FIRST_YELK_HID
// start enabled. A zero status after the first lock enables both the cells in GroupBox6 and the
// Next button in GroupBox5, so the operator may work on this lock or move on.
void TYELK_SARNET::buildTabSheet2()
{
    GroupBox4 =
        group(TabSheet2, "GroupBox4", QStringLiteral("you can use just for HID dongle"), {8, 8, 489, 553}, 0);
    QWidget* g4 = GroupBox4;
    MSG_HID = label(g4, "MSG_HID",
                    QStringLiteral("please enter user key and then press button \" First Yelk HID \""),
                    {32, 24, 313, 20});
    Label7 = label(g4, "Label7", QStringLiteral("1 :"), {12, 45, 17, 17});
    // Enabled from the start, unlike the key box on the first page, because FirstHID takes the key
    // in the same call that looks for the lock.
    USER_KEY_HID = edit(g4, "USER_KEY_HID", QLatin1String(yelk::locks::defaults::classicReadWriteKey),
                        {32, 40, 297, 21}, 0, true);
    // The height follows the font and style in place of the 21 given in the rectangle.
    USER_KEY_HID->setFixedHeight(USER_KEY_HID->sizeHint().height());
    FIRST_YELK_HID = button(g4, "FIRST_YELK_HID", QStringLiteral("First Yelk HID"), {336, 40, 105, 25}, 1,
                            true, &TYELK_SARNET::FIRST_YELK_HIDClick);
    Label8 = label(g4, "Label8", QStringLiteral("2 :"), {12, 80, 20, 17});
    GET_ERR_HID = button(g4, "GET_ERR_HID", QStringLiteral("Get Yelk Error Code "), {32, 75, 121, 25}, 2,
                         false, &TYELK_SARNET::GET_ERR_HIDClick);
    ERR_NBR_HID = edit(g4, "ERR_NBR_HID", {}, {155, 75, 40, 25}, 3, false);
    MSG_HID2 = label(g4, "MSG_HID2", {}, {200, 80, 275, 20});
    Label9 = label(g4, "Label9", QStringLiteral("3 :"), {12, 115, 17, 17});
    GroupBox5 = group(g4, "GroupBox5", QStringLiteral("if you want check next lock with simillar user key"),
                      {32, 112, 449, 89}, 4);
    Label10 = label(g4, "Label10", QStringLiteral("4 :"), {12, 212, 17, 17});
    GroupBox6 =
        group(g4, "GroupBox6", QStringLiteral("now you can set and get lock data"), {32, 212, 449, 269}, 5);

    // Step 3 has its own error button, box and label, so the result for a next lock does not
    // overwrite the one for the first.
    QWidget* g5 = GroupBox5;
    NEXT_YELK_HID = button(g5, "NEXT_YELK_HID", QStringLiteral("Next Yelk HID"), {8, 24, 105, 25}, 0, false,
                           &TYELK_SARNET::NEXT_YELK_HIDClick);
    GET_ERR_HID2 = button(g5, "GET_ERR_HID2", QStringLiteral("Get Yelk Error Code "), {8, 56, 121, 25}, 1,
                          false, &TYELK_SARNET::GET_ERR_HID2Click);
    ERR_NBR_HID2 = edit(g5, "ERR_NBR_HID2", {}, {132, 56, 40, 25}, 2, false);
    MSG_HID3 = label(g5, "MSG_HID3", {}, {176, 57, 265, 21});

    // Positions count from the group's corner, and a Get button, box and Set button with the same
    // top form one row: at 152 the Get button ends at 121, the box runs from 125 to 321 and the
    // Set button starts at 327. Here the counter row (184) comes before the timer row (216), the
    // reverse of the first page.
    QWidget* g6 = GroupBox6;
    GET_SERIAL_NBR_HID = button(g6, "GET_SERIAL_NBR_HID", QStringLiteral("Get Serial Number"),
                                {8, 24, 113, 25}, 0, false, &TYELK_SARNET::GET_SERIAL_NBR_HIDClick);
    GET_SPECIAL_ID_HID = button(g6, "GET_SPECIAL_ID_HID", QStringLiteral("Get Special number"),
                                {8, 56, 113, 25}, 1, false, &TYELK_SARNET::GET_SPECIAL_ID_HIDClick);
    GET_MAX_NT_HID = button(g6, "GET_MAX_NT_HID", QStringLiteral("Get Max NT User"), {9, 89, 113, 25}, 2,
                            false, &TYELK_SARNET::GET_MAX_NT_HIDClick);
    GET_NT_USER_HID = button(g6, "GET_NT_USER_HID", QStringLiteral("Get NT User"), {8, 120, 113, 25}, 3,
                             false, &TYELK_SARNET::GET_NT_USER_HIDClick);
    SET_NT_USER_HID = button(g6, "SET_NT_USER_HID", QStringLiteral("Set NT User"), {327, 120, 113, 25}, 4,
                             false, &TYELK_SARNET::SET_NT_USER_HIDClick);
    SET_DATA_HID = button(g6, "SET_DATA_HID", QStringLiteral("Set Data Partition"), {327, 152, 113, 25}, 5,
                          false, &TYELK_SARNET::SET_DATA_HIDClick);
    SET_COUNTER_HID = button(g6, "SET_COUNTER_HID", QStringLiteral("Set Counter"), {327, 184, 113, 25}, 6,
                             false, &TYELK_SARNET::SET_COUNTER_HIDClick);
    SET_TIMER_HID = button(g6, "SET_TIMER_HID", QStringLiteral("Set Timer"), {327, 216, 113, 25}, 7, false,
                           &TYELK_SARNET::SET_TIMER_HIDClick);
    GET_DATA_HID = button(g6, "GET_DATA_HID", QStringLiteral("Get Data Partition"), {8, 152, 113, 25}, 8,
                          false, &TYELK_SARNET::GET_DATA_HIDClick);
    GET_COUNTER_HID = button(g6, "GET_COUNTER_HID", QStringLiteral("Get Counter"), {8, 184, 113, 25}, 9,
                             false, &TYELK_SARNET::GET_COUNTER_HIDClick);
    GET_TIMER_HID = button(g6, "GET_TIMER_HID", QStringLiteral("Get Timer"), {8, 216, 113, 25}, 10, false,
                           &TYELK_SARNET::GET_TIMER_HIDClick);
    SERIAL_NBR_HID = edit(g6, "SERIAL_NBR_HID", {}, {125, 24, 196, 25}, 11, false);
    SPECIAL_ID_HID = edit(g6, "SPECIAL_ID_HID", {}, {125, 56, 196, 25}, 12, false);
    MAX_NT_HID = edit(g6, "MAX_NT_HID", {}, {125, 88, 196, 25}, 13, false);
    NT_USER_HID = edit(g6, "NT_USER_HID", {}, {125, 120, 196, 25}, 14, false);
    DATA_HID = edit(g6, "DATA_HID", {}, {125, 152, 196, 25}, 15, false);
    COUNTER_HID = edit(g6, "COUNTER_HID", {}, {125, 184, 196, 25}, 16, false);
    TIMER_HID = edit(g6, "TIMER_HID", {}, {125, 216, 196, 25}, 17, false);
}

// The controls that act on the current lock: seven Get buttons, seven boxes and four Set buttons.
// NEXT_YELK_HID is left out because it moves between locks, and GET_ERR_HIDClick enables it by
// itself. TabSheet2Show relies on this list being complete.
std::vector<QWidget*> TYELK_SARNET::hidCellControls() const
{
    return {GET_SERIAL_NBR_HID, GET_SPECIAL_ID_HID, GET_MAX_NT_HID, GET_NT_USER_HID, GET_DATA_HID,
            GET_TIMER_HID,      GET_COUNTER_HID,    SERIAL_NBR_HID, SPECIAL_ID_HID,  MAX_NT_HID,
            NT_USER_HID,        DATA_HID,           TIMER_HID,      COUNTER_HID,     SET_NT_USER_HID,
            SET_DATA_HID,       SET_TIMER_HID,      SET_COUNTER_HID};
}

// Starts the walk with the key now in the box. The result is not examined here, so only the error
// button is enabled. Pressing it again starts over with whatever key the box then holds.
void TYELK_SARNET::FIRST_YELK_HIDClick(QObject*)
{
    Yelk1->FirstHID(wide(USER_KEY_HID->text()));
    GET_ERR_HID->setEnabled(true);
}

// Decides whether the first lock can be used. On zero, both the step to the next lock and the
// cells are enabled; on any other code nothing changes, and controls enabled by an earlier success
// stay so.
void TYELK_SARNET::GET_ERR_HIDClick(QObject*)
{
    if (showStatus(ERR_NBR_HID, MSG_HID2) != 0)
        return;
    NEXT_YELK_HID->setEnabled(true);
    EnableControlsHID();
}

// NextHID takes no key, so an edit in USER_KEY_HID has no effect until FirstHID is called again.
// The cells are left enabled until the error button is pressed.
void TYELK_SARNET::NEXT_YELK_HIDClick(QObject*)
{
    Yelk1->NextHID();
    GET_ERR_HID2->setEnabled(true);
}

// Works the other way round from GET_ERR_HIDClick: the cells are already enabled from the first
// lock, so zero needs no action and a failure takes them away. NEXT_YELK_HID is not changed
// directly here.
void TYELK_SARNET::GET_ERR_HID2Click(QObject*)
{
    if (showStatus(ERR_NBR_HID2, MSG_HID3) != 0)
        DesableControlsHID();
}

// The handlers below use the HID methods of Yelk1 where the first page uses properties. None names
// a lock: they work on whichever one the component has current, so after NextHID the boxes still
// show the previous lock's values until each Get is pressed again.
void TYELK_SARNET::GET_SERIAL_NBR_HIDClick(QObject*)
{
    SERIAL_NBR_HID->setText(text(Yelk1->GetHIDSerialNumber()));
}
void TYELK_SARNET::GET_SPECIAL_ID_HIDClick(QObject*)
{
    SPECIAL_ID_HID->setText(text(Yelk1->GetHIDSpecialID()));
}
void TYELK_SARNET::GET_MAX_NT_HIDClick(QObject*)
{
    MAX_NT_HID->setText(number(Yelk1->GetHIDNTUserMax()));
}
void TYELK_SARNET::GET_NT_USER_HIDClick(QObject*)
{
    NT_USER_HID->setText(number(Yelk1->GetHIDNTUser()));
}
// The network user is written through the property, as on the first page; there is no HID method for it.
void TYELK_SARNET::SET_NT_USER_HIDClick(QObject*)
{
    Yelk1->set_NTUser(takeNumber(NT_USER_HID));
}
void TYELK_SARNET::GET_DATA_HIDClick(QObject*)
{
    // Reading needs two selectors, the partition and a request for its whole text, while
    // SetHIDData below takes the text alone.
    DATA_HID->setText(
        text(Yelk1->GetHIDData(yelk::lockcomp::hidDataPartition, yelk::lockcomp::hidWholeText)));
}
void TYELK_SARNET::SET_DATA_HIDClick(QObject*)
{
    Yelk1->SetHIDData(wide(DATA_HID->text()));
}
void TYELK_SARNET::GET_COUNTER_HIDClick(QObject*)
{
    COUNTER_HID->setText(number(Yelk1->GetHIDCounter()));
}
void TYELK_SARNET::SET_COUNTER_HIDClick(QObject*)
{
    // The value comes from the box that GET_COUNTER_HID fills, so a Get pressed first replaces a
    // typed number that was not yet sent. The timer pair shares its box in the same way.
    Yelk1->SetHIDCounter(takeNumber(COUNTER_HID));
}
void TYELK_SARNET::GET_TIMER_HIDClick(QObject*)
{
    TIMER_HID->setText(number(Yelk1->GetHIDTimer()));
}
void TYELK_SARNET::SET_TIMER_HIDClick(QObject*)
{
    Yelk1->SetHIDTimer(takeNumber(TIMER_HID));
}

// Sends the page back to its first step. FIRST_YELK_HID and USER_KEY_HID are not listed and remain
// usable, so the walk can be started again. The texts of earlier results stay in the boxes, only
// disabled.
void TYELK_SARNET::TabSheet2Show(QObject*)
{
    setControlsEnabled(hidCellControls(), false);
    setControlsEnabled(
        {GET_ERR_HID, GET_ERR_HID2, ERR_NBR_HID, ERR_NBR_HID2, MSG_HID2, MSG_HID3, NEXT_YELK_HID}, false);
}

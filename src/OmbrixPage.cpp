// "Ombrix(Single)": opens second-model locks with a user key and two safe keys, reads seven cell
// kinds and writes four.

#include "Unit1.h"

#include "convert/VariantText.h"
#include "lockcomp/YELKLib_TLB.h"
#include "locks/DefaultKeys.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using yelk::lockcomp::OmbrixDataKind;

namespace {
// What each item of the set list writes, in list order.
constexpr OmbrixDataKind singleSetKinds[] = {yelk::lockcomp::OmbrixDataPartition,
                                             yelk::lockcomp::OmbrixCounter, yelk::lockcomp::OmbrixTimer,
                                             yelk::lockcomp::OmbrixNetworkUser};
} // namespace

// Only GroupBox10 and GroupBox11 and the two error-code buttons start disabled. The handlers below
// open them in steps: Button1Click enables btnErrorCode, and btnErrorCodeClick enables both
// groups.
void TYELK_SARNET::buildTabSheet4()
{
    QWidget* p = TabSheet4;
    Label12 = autoSizedLabel(p, "Label12", QStringLiteral("Safekey1 :"), {35, 32, 51, 13});
    txtSafekey1 = edit(p, "txtSafekey1", QLatin1String(yelk::locks::defaults::ombrixSafeKey1),
                       {92, 29, 410, 21}, 0, true);
    Label19 = autoSizedLabel(p, "Label19", QStringLiteral("Safekey2 :"), {35, 64, 51, 13});
    txtSafekey2 = edit(p, "txtSafekey2", QLatin1String(yelk::locks::defaults::ombrixSafeKey2),
                       {92, 56, 410, 21}, 1, true);
    Label20 = autoSizedLabel(p, "Label20", QStringLiteral("Userkey :"), {35, 98, 45, 13});
    txtUserkey = edit(p, "txtUserkey", QLatin1String(yelk::locks::defaults::ombrixUserKey), {92, 95, 236, 21},
                      2, true);
    Button1 = button(p, "Button1", QStringLiteral("Find First Ombrix"), {35, 128, 118, 25}, 3, true,
                     &TYELK_SARNET::Button1Click);
    btnErrorCode = button(p, "btnErrorCode", QStringLiteral("Get Ombrix Error Code"), {35, 159, 118, 25}, 4,
                          false, &TYELK_SARNET::btnErrorCodeClick);
    lblErrorCode = label(p, "lblErrorCode", {}, {171, 164, 3, 13});

    GroupBox9 = group(p, "GroupBox9", QStringLiteral("If you want check lock with similar user key"),
                      {35, 190, 467, 99}, 5);
    // Focus order here runs against the layout: btnErrorcode2 has 0 and Button2 has 1, so once
    // both are enabled Tab reaches the lower button first.
    Button2 = button(GroupBox9, "Button2", QStringLiteral("Find First Ombrix"), {19, 26, 118, 25}, 1, true,
                     &TYELK_SARNET::Button2Click);
    btnErrorcode2 = button(GroupBox9, "btnErrorcode2", QStringLiteral("Get Ombrix Error Code"),
                           {19, 57, 118, 25}, 0, false, &TYELK_SARNET::btnErrorcode2Click);
    lblErrorcode22 = label(GroupBox9, "lblErrorcode22", {}, {158, 63, 3, 13});

    // Disabling the group also disables the list and box inside it, although both are created
    // enabled. Enabling the group later is enough to bring them back.
    GroupBox10 = group(p, "GroupBox10", QStringLiteral("GetData"), {35, 295, 467, 82}, 6, false);
    // Item order matters: ComboBox2Select passes the item's index to GetData as the kind, so
    // "Ombrix  Counter" in fourth place asks for kind 3. Reordering or inserting items changes
    // what is read.
    ComboBox2 = list(GroupBox10, "ComboBox2",
                     {QStringLiteral("Ombrix  Serial Number"), QStringLiteral("Ombrix  Special ID"),
                      QStringLiteral("Ombrix  Data partition"), QStringLiteral("Ombrix  Counter"),
                      QStringLiteral("Ombrix  Timer"), QStringLiteral("Ombrix  Network user"),
                      QStringLiteral("Ombrix  Max network user")},
                     {19, 23, 326, 21}, 0, &TYELK_SARNET::ComboBox2Select);
    txtAnswer = edit(GroupBox10, "txtAnswer", {}, {19, 50, 325, 21}, 1, true);

    GroupBox11 = group(p, "GroupBox11", QStringLiteral("SetData"), {35, 383, 467, 82}, 7, false);
    // No select handler is given, so picking an item here does nothing until Button4Click reads
    // the index. The items must match singleSetKinds in order and number.
    ComboBox1 = list(GroupBox11, "ComboBox1",
                     {QStringLiteral("Ombrix  Data partition"), QStringLiteral("Ombrix  Counter"),
                      QStringLiteral("Ombrix  Timer"), QStringLiteral("Ombrix NetworkUser")},
                     {19, 22, 238, 21}, 0);
    txtSetData = edit(GroupBox11, "txtSetData", {}, {20, 49, 325, 21}, 1, true);
    Button4 = button(GroupBox11, "Button4", QStringLiteral("SetData"), {263, 18, 82, 25}, 2, true,
                     &TYELK_SARNET::Button4Click);
}

void TYELK_SARNET::Button1Click(QObject*)
{
    // The user key goes first in the call, although its box stands below the two safe keys on the
    // page.
    OmbrixCtrl1->FindFirst(wide(txtUserkey->text()), wide(txtSafekey1->text()), wide(txtSafekey2->text()));
    btnErrorCode->setEnabled(true);
}

void TYELK_SARNET::btnErrorCodeClick(QObject*)
{
    // Reading the code is the step that opens the get and set groups. The number is shown but not
    // compared with anything.
    showNumber(lblErrorCode, OmbrixCtrl1->GetErrorCode());
    GroupBox10->setEnabled(true);
    GroupBox11->setEnabled(true);
}

void TYELK_SARNET::Button2Click(QObject*)
{
    // FindNext takes no arguments, so edits made to the three key boxes since Button1Click do not
    // reach this call.
    OmbrixCtrl1->FindNext();
    btnErrorcode2->setEnabled(true);
}

void TYELK_SARNET::btnErrorcode2Click(QObject*)
{
    showNumber(lblErrorcode22, OmbrixCtrl1->GetErrorCode());
}

void TYELK_SARNET::ComboBox2Select(QObject*)
{
    const int kind = ComboBox2->currentIndex();
    // The index is -1 while no item is selected, which is how the list starts, and -1 is no kind
    // to ask for.
    if (kind < 0)
        return;
    txtAnswer->setText(text(yelk::convert::variantToText(OmbrixCtrl1->GetData(kind))));
}

void TYELK_SARNET::Button4Click(QObject*)
{
    const int item = ComboBox1->currentIndex();
    if (item < 0)
        return;
    // The index is translated here, unlike in ComboBox2Select, because this list lacks the serial
    // number and special ID. Item 0 becomes OmbrixDataPartition and is written as text; item 3
    // becomes OmbrixNetworkUser and is written as a number.
    setOmbrixCell(singleSetKinds[item], txtSetData);
}

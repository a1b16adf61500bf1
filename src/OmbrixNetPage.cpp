// "Ombrix(Net)": opens a second-model lock through a lock server with a user key, reads eight
// cell kinds and writes three.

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
// In the same order as the entries of ComboBox4, whose index selects from this array: entry 1,
// "Ombrix  Counter", gives OmbrixCounter. Reordering one without the other would write to the
// wrong cell.
constexpr OmbrixDataKind networkSetKinds[] = {yelk::lockcomp::OmbrixDataPartition,
                                              yelk::lockcomp::OmbrixCounter, yelk::lockcomp::OmbrixTimer};
// The most characters that txtSetdataNet accepts, whichever of the three kinds is chosen.
constexpr int setDataNetCapacity = 150;
} // namespace

// Server address, key and search button start enabled. The two data groups start disabled, and in
// Qt that holds back their children as well, so the lists and boxes inside can be built enabled
// and become usable with their group.
void TYELK_SARNET::buildTabSheet5()
{
    QWidget* p = TabSheet5;
    Label23 = autoSizedLabel(p, "Label23", QStringLiteral("Set Server IP :"), {35, 32, 69, 13});
    txtServerIP = edit(p, "txtServerIP", QStringLiteral("127.0.0.1"), {120, 29, 185, 21}, 4, true);
    Label24 = autoSizedLabel(p, "Label24", QStringLiteral("UserKey :"), {35, 64, 46, 13});
    txtUserKeyNet = edit(p, "txtUserKeyNet", QLatin1String(yelk::locks::defaults::ombrixUserKey),
                         {120, 60, 260, 21}, 5, true);
    Button5 = button(p, "Button5", QStringLiteral("Find Network Ombrix"), {35, 93, 126, 25}, 0, true,
                     &TYELK_SARNET::Button5Click);
    Button6 = button(p, "Button6", QStringLiteral("Get Ombrix Error Code"), {35, 128, 126, 25}, 1, false,
                     &TYELK_SARNET::Button6Click);
    lblErrorNet = label(p, "lblErrorNet", {}, {176, 133, 3, 13});

    GroupBox12 = group(p, "GroupBox12", QStringLiteral("GetData"), {16, 167, 369, 90}, 2, false);
    // The order of these entries is part of the logic: ComboBox3Select passes the index to GetData
    // as the kind, so an entry added or moved here must agree with OmbrixDataKind.
    ComboBox3 = list(GroupBox12, "ComboBox3",
                     {QStringLiteral("Ombrix  Serial Number"), QStringLiteral("Ombrix  Special ID"),
                      QStringLiteral("Ombrix  Data partition"), QStringLiteral("Ombrix  Counter"),
                      QStringLiteral("Ombrix  Timer"), QStringLiteral("Ombrix  Network user"),
                      QStringLiteral("Ombrix  Max network user"), QStringLiteral("Ombrix  On Line User")},
                     {19, 23, 326, 21}, 0, &TYELK_SARNET::ComboBox3Select);
    txtAnswerNet = edit(GroupBox12, "txtAnswerNet", {}, {19, 50, 325, 21}, 1, true);

    GroupBox13 = group(p, "GroupBox13", QStringLiteral("SetData"), {16, 279, 361, 90}, 3, false);
    ComboBox4 = list(GroupBox13, "ComboBox4",
                     {QStringLiteral("Ombrix  Data partition"), QStringLiteral("Ombrix  Counter"),
                      QStringLiteral("Ombrix  Timer")},
                     {19, 22, 238, 21}, 0);
    txtSetdataNet = edit(GroupBox13, "txtSetdataNet", {}, {20, 49, 325, 21}, 1, true);
    txtSetdataNet->setMaxLength(setDataNetCapacity);
    Button3 = button(GroupBox13, "Button3", QStringLiteral("SetData"), {263, 18, 82, 25}, 2, true,
                     &TYELK_SARNET::Button3Click);
}

// Address and key go in one call, so there is no separate key step. The outcome is not examined
// until Button6 is pressed.
void TYELK_SARNET::Button5Click(QObject*)
{
    OmbrixCtrl1->FindNetwork(wide(txtServerIP->text()), wide(txtUserKeyNet->text()));
    Button6->setEnabled(true);
}

// Shows the error code and, when it is zero, opens both groups. Another code leaves them as they
// were.
void TYELK_SARNET::Button6Click(QObject*)
{
    showNumber(lblErrorNet, OmbrixCtrl1->GetErrorCode());
    if (OmbrixCtrl1->GetErrorCode() != 0)
        return;
    GroupBox12->setEnabled(true);
    GroupBox13->setEnabled(true);
}

// Choosing an entry reads the cell at once, without a button.
void TYELK_SARNET::ComboBox3Select(QObject*)
{
    const int kind = ComboBox3->currentIndex();
    // Qt gives an index of -1 when nothing is selected, and that is no kind to ask for.
    if (kind < 0)
        return;
    const auto value = OmbrixCtrl1->GetData(kind);
    // Texts for the identity and partition kinds, integers for the counts.
    const QString answer = kind <= yelk::lockcomp::OmbrixDataPartition
                               ? text(yelk::convert::variantToText(value))
                               : number(yelk::convert::variantToInteger(value));
    txtAnswerNet->setText(answer);
    // Asked for after GetData so that it reports on this read. The answer box has been filled by
    // then even if the code is not zero, so the two have to be read together.
    showNumber(lblErrorNet, OmbrixCtrl1->GetErrorCode());
}

// Writes the text box to the chosen kind. With nothing selected the index is -1, which must not
// reach the array. The list has three entries like networkSetKinds, so the highest index, 2, picks
// OmbrixTimer.
void TYELK_SARNET::Button3Click(QObject*)
{
    const int item = ComboBox4->currentIndex();
    if (item < 0)
        return;
    setOmbrixCell(networkSetKinds[item], txtSetdataNet);
}

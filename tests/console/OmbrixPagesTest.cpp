/*
 * Checks the TabSheet4 and TabSheet5 pages, which work with the Ombrix component. Buttons run a
 * find call and then a status read, whose result opens group boxes; the lists inside them choose
 * the kind of data. Picking an item in a read list fetches the value at once, while a write waits
 * for its button and goes by the selected index. Tests script status, data or failures before
 * acting, then compare recorded arguments, labels and failure boxes. Some enable a group directly
 * to reach its list without the steps before it.
 */
#include "ConsoleFixture.h"
#include "NamedCase.h"

#include <QComboBox>
#include <QGroupBox>

using namespace yelk;
using namespace yelk::test;
using com::Variant;
namespace op = lockcomp::ombrixDispatch;

namespace {

using yelk::test::PrintTo;

class OmbrixPages : public ConsoleFixture
{
protected:
    // Gives the arguments of the latest call, or an empty list when there was none, so a test can
    // compare with an empty list to say that nothing was sent. A call without arguments gives the
    // same result.
    std::vector<Variant> lastArgs(com::DispatchId operation) const
    {
        const auto calls = ombrix().callsTo(operation);
        return calls.empty() ? std::vector<Variant>{} : calls.back().args;
    }
};

TEST_F(OmbrixPages, ListsOfferTheirItemsWithNothingSelected)
{
    // The order matters as much as the text, since the index of an item is the number passed to
    // GetData: the counter at index 3 is read as kind 3. Double blanks are part of the texts.
    const QStringList getItems = {"Ombrix  Serial Number",   "Ombrix  Special ID", "Ombrix  Data partition",
                                  "Ombrix  Counter",         "Ombrix  Timer",      "Ombrix  Network user",
                                  "Ombrix  Max network user"};
    const auto items = [&](const char* name) {
        QStringList texts;
        auto* combo = find<QComboBox>(name);
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        // Qt uses -1 for no selection. The name is streamed so that a failure tells which of the
        // four lists it came from.
        EXPECT_EQ(combo->currentIndex(), -1) << name;
        EXPECT_TRUE(combo->isEditable()) << name;
        return texts;
    };
    EXPECT_EQ(items("ComboBox2"), getItems);
    // The extra item gets index 7, after the seven that both read lists share.
    EXPECT_EQ(items("ComboBox3"), getItems + QStringList{"Ombrix  On Line User"});
    // The write lists start at the data partition, so their indexes are not the kind numbers of
    // the read lists.
    EXPECT_EQ(items("ComboBox1"), (QStringList{"Ombrix  Data partition", "Ombrix  Counter", "Ombrix  Timer",
                                               "Ombrix NetworkUser"}));
    EXPECT_EQ(items("ComboBox4"),
              (QStringList{"Ombrix  Data partition", "Ombrix  Counter", "Ombrix  Timer"}));
    EXPECT_EQ(find<QLineEdit>("txtSetdataNet")->maxLength(), 150);
    EXPECT_EQ(find("OmbrixCtrl1")->parentWidget(), find("TabSheet5"));
    // Qt gives a geometry relative to the parent, so the rectangle has a meaning only together
    // with the parent checked above.
    EXPECT_EQ(find("OmbrixCtrl1")->geometry(), QRect(448, 9, 44, 41));
}

TEST_F(OmbrixPages, SinglePageStartsWithTheDataGroupsClosed)
{
    showPage("TabSheet4");
    EXPECT_EQ(notInState({"GroupBox10", "GroupBox11", "btnErrorCode", "btnErrorcode2"}, false),
              std::vector<std::string>{});
    EXPECT_EQ(notInState({"txtSafekey1", "txtSafekey2", "txtUserkey", "Button1", "Button2"}, true),
              std::vector<std::string>{});
    // The list itself is enabled; its closed group makes it unusable.
    EXPECT_FALSE(find("ComboBox2")->testAttribute(Qt::WA_ForceDisabled));
    // Qt counts a widget as disabled while one of its parents is, even if it was never disabled
    // itself.
    EXPECT_FALSE(enabled("ComboBox2"));
    EXPECT_EQ(textOf("txtUserkey"), "7C41E09B2D5A38F6");
}

TEST_F(OmbrixPages, FindFirstPassesUserKeyThenSafeKeysAndAnyStatusOpensTheGroups)
{
    showPage("TabSheet4");
    click("Button1");
    // The order is fixed: the user key first, then the two safe keys.
    EXPECT_EQ(lastArgs(op::FindFirst),
              (std::vector<Variant>{u"7C41E09B2D5A38F6", u"C3A58E172B9D40F6", u"94E2B07D5C1A36F8"}));
    EXPECT_TRUE(enabled("btnErrorCode"));
    // A non-zero status is chosen on purpose. This page opens its groups after it, while TabSheet5
    // waits for zero.
    ombrix().status = 4;
    click("btnErrorCode");
    EXPECT_EQ(textOf("lblErrorCode"), "4");
    EXPECT_EQ(notInState({"GroupBox10", "GroupBox11"}, true), std::vector<std::string>{});
    EXPECT_GT(find("lblErrorCode")->width(), 3);
}

TEST_F(OmbrixPages, NextLockRowWorksOnItsOwn)
{
    showPage("TabSheet4");
    click("Button2");
    EXPECT_EQ(ombrix().callsTo(op::FindNext).size(), 1u);
    ombrix().status = -3;
    click("btnErrorcode2");
    EXPECT_EQ(textOf("lblErrorcode22"), "-3");
    // The status read of this row shows its number but leaves the groups closed; btnErrorCode is
    // the one that opens them.
    EXPECT_FALSE(enabled("GroupBox10"));
}

// Shared by the read suites of both pages.
struct OmbrixReadCase
{
    const char* name;
    // Serves as list index, as key into the scripted data and as the kind expected in the GetData
    // call.
    int item;
    Variant value;
    const char* shown;
};

class OmbrixSingleRead : public OmbrixPages, public testing::WithParamInterface<OmbrixReadCase>
{
};

TEST_P(OmbrixSingleRead, SelectingAnItemReadsThatKindAsText)
{
    showPage("TabSheet4");
    // The list sits in a closed group, so the find and status clicks have to come before the pick.
    click("Button1");
    click("btnErrorCode");
    ombrix().data[GetParam().item] = GetParam().value;
    pick("ComboBox2", GetParam().item);
    EXPECT_EQ(lastArgs(op::GetData), std::vector<Variant>{std::int32_t{GetParam().item}});
    EXPECT_EQ(textOf("txtAnswer"), QString::fromUtf8(GetParam().shown));
}

// An empty variant is shown as an empty text here, in contrast to a null one, which fails.
INSTANTIATE_TEST_SUITE_P(Kinds, OmbrixSingleRead,
                         testing::Values(OmbrixReadCase{"Serial", 0, Variant(u"OM-1"), "OM-1"},
                                         OmbrixReadCase{"DataPartition", 2, Variant(u"Grüße 𝄞"), "Grüße 𝄞"},
                                         OmbrixReadCase{"Counter", 3, Variant(std::int32_t{-42}), "-42"},
                                         OmbrixReadCase{"MaxNetworkUser", 6, Variant(std::int32_t{10}), "10"},
                                         OmbrixReadCase{"Empty", 1, Variant(), ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OmbrixPages, NullValueFailsAsStringAndKeepsTheAnswer)
{
    showPage("TabSheet4");
    click("Button1");
    click("btnErrorCode");
    // A marker: if it is still there afterwards, the conversion failed before the box was written.
    type("txtAnswer", QStringLiteral("before"));
    ombrix().data[3] = Variant::null();
    pick("ComboBox2", 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not convert variant of type (Null) into type (String)");
    EXPECT_EQ(textOf("txtAnswer"), "before");
}

TEST_F(OmbrixPages, ChangingTheSelectionWithoutAPickReadsNothing)
{
    showPage("TabSheet4");
    click("Button1");
    click("btnErrorCode");
    // Changing the index in code is not a user's choice. Qt reports the two through different
    // signals, and only a pick may cause a read.
    find<QComboBox>("ComboBox2")->setCurrentIndex(2);
    EXPECT_TRUE(ombrix().callsTo(op::GetData).empty());
}

// One write, for either page. The names of page, list, box and button are data, so both pages go
// through the same test body.
struct OmbrixWriteCase
{
    const char* name;
    const char* page;
    const char* list;
    const char* box;
    const char* button;
    // An index in the write list, or -1 to leave it without a selection.
    int item;
    const char* typed;
    std::vector<Variant> sent; // empty: nothing is sent
};

class OmbrixWrite : public OmbrixPages, public testing::WithParamInterface<OmbrixWriteCase>
{
};

TEST_P(OmbrixWrite, SetDataGoesByTheSelectedItemOnly)
{
    const auto& c = GetParam();
    showPage(c.page);
    // Both groups are closed when their page is shown. Enabling the one around the list skips the
    // find and status steps, so no other Ombrix calls are needed.
    find<QGroupBox>(std::string(c.list) == "ComboBox1" ? "GroupBox11" : "GroupBox13")->setEnabled(true);
    // With -1 the list gets an item's name as typed text, but its index stays -1. Nothing may be
    // sent then, because the index decides and not the text.
    if (c.item >= 0)
        pick(c.list, c.item);
    else
        find<QComboBox>(c.list)->setEditText(QStringLiteral("Ombrix  Counter"));
    type(c.box, QString::fromUtf8(c.typed));
    click(c.button);
    EXPECT_EQ(lastArgs(op::SetData), c.sent);
}

// The first argument is the kind, two more than the list index: 0 gives 2, 1 gives 3, 2 gives 4
// and 3 gives 5. The second is the value, kept as text for the data partition and turned into an
// integer otherwise. So "5" is sent as text in one case and as a number in another, and "$10"
// becomes 16.
INSTANTIATE_TEST_SUITE_P(
    Items, OmbrixWrite,
    testing::Values(
        OmbrixWriteCase{"NetworkUserAsInteger",
                        "TabSheet4",
                        "ComboBox1",
                        "txtSetData",
                        "Button4",
                        3,
                        "5",
                        {std::int32_t{5}, std::int32_t{5}}},
        OmbrixWriteCase{"DataPartitionAsText",
                        "TabSheet4",
                        "ComboBox1",
                        "txtSetData",
                        "Button4",
                        0,
                        "5",
                        {std::int32_t{2}, u"5"}},
        OmbrixWriteCase{"CounterHex",
                        "TabSheet4",
                        "ComboBox1",
                        "txtSetData",
                        "Button4",
                        1,
                        "$10",
                        {std::int32_t{3}, std::int32_t{16}}},
        OmbrixWriteCase{"NothingSelected", "TabSheet4", "ComboBox1", "txtSetData", "Button4", -1, "5", {}},
        OmbrixWriteCase{"NetTimer",
                        "TabSheet5",
                        "ComboBox4",
                        "txtSetdataNet",
                        "Button3",
                        2,
                        "-1",
                        {std::int32_t{4}, std::int32_t{-1}}},
        OmbrixWriteCase{"NetDataPartition",
                        "TabSheet5",
                        "ComboBox4",
                        "txtSetdataNet",
                        "Button3",
                        0,
                        "über",
                        {std::int32_t{2}, u"über"}},
        OmbrixWriteCase{
            "NetNothingSelected", "TabSheet5", "ComboBox4", "txtSetdataNet", "Button3", -1, "5", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OmbrixPages, BadNumberCallsNothing)
{
    showPage("TabSheet4");
    find("GroupBox11")->setEnabled(true);
    // Index 2 is the timer, which needs an integer. With the data partition "ten" would be sent as
    // it is.
    pick("ComboBox1", 2);
    type("txtSetData", QStringLiteral("ten"));
    click("Button4");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'ten' is not a valid integer value.");
    EXPECT_TRUE(ombrix().callsTo(op::SetData).empty());
}

TEST_F(OmbrixPages, NetworkGroupsOpenOnlyOnStatusZero)
{
    showPage("TabSheet5");
    // An empty address is passed on here, whereas the TabSheet3 page refuses it.
    type("txtServerIP", {});
    click("Button5");
    EXPECT_EQ(lastArgs(op::FindNetwork), (std::vector<Variant>{u"", u"7C41E09B2D5A38F6"}));
    ombrix().status = 5;
    click("Button6");
    EXPECT_EQ(textOf("lblErrorNet"), "5");
    EXPECT_EQ(notInState({"GroupBox12", "GroupBox13"}, false), std::vector<std::string>{});
    ombrix().status = 0;
    click("Button6");
    EXPECT_EQ(notInState({"GroupBox12", "GroupBox13"}, true), std::vector<std::string>{});
    // Opening is one-way: once a zero has opened the groups, a later error status does not close
    // them.
    ombrix().status = 5;
    click("Button6");
    EXPECT_EQ(notInState({"GroupBox12", "GroupBox13"}, true), std::vector<std::string>{});
}

class OmbrixNetRead : public OmbrixPages, public testing::WithParamInterface<OmbrixReadCase>
{
};

TEST_P(OmbrixNetRead, EverySelectionShowsTheValueAndRefreshesTheStatus)
{
    showPage("TabSheet5");
    find("GroupBox12")->setEnabled(true);
    ombrix().data[GetParam().item] = GetParam().value;
    // No status button is pressed in this test, so a 12 in the label can only come from the status
    // read that follows each pick.
    ombrix().status = 12;
    pick("ComboBox3", GetParam().item);
    EXPECT_EQ(lastArgs(op::GetData), std::vector<Variant>{std::int32_t{GetParam().item}});
    EXPECT_EQ(textOf("txtAnswerNet"), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(textOf("lblErrorNet"), "12");
}

// Number kinds are converted to integers on this page: the text "$20" is shown as 32, and an empty
// counter becomes 0 instead of an empty text.
INSTANTIATE_TEST_SUITE_P(Kinds, OmbrixNetRead,
                         testing::Values(OmbrixReadCase{"SpecialId", 1, Variant(u"S-1"), "S-1"},
                                         OmbrixReadCase{"TimerFromText", 4, Variant(u"$20"), "32"},
                                         OmbrixReadCase{"OnLineUsers", 7, Variant(std::int16_t{2}), "2"},
                                         OmbrixReadCase{"EmptyCounterIsZero", 3, Variant(), "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that cannot be converted, with the message expected for it.
struct BadReadCase
{
    const char* name;
    int item;
    Variant value;
    const char* message;
};

class OmbrixNetBadRead : public OmbrixPages, public testing::WithParamInterface<BadReadCase>
{
};

TEST_P(OmbrixNetBadRead, UnconvertibleValueLeavesAnswerAndStatusAsTheyWere)
{
    showPage("TabSheet5");
    find("GroupBox12")->setEnabled(true);
    type("txtAnswerNet", QStringLiteral("before"));
    ombrix().data[GetParam().item] = GetParam().value;
    pick("ComboBox3", GetParam().item);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, GetParam().message);
    EXPECT_EQ(textOf("txtAnswerNet"), "before");
    // The label was still empty before the pick, and the failed conversion ends the handler before
    // the status is read.
    EXPECT_EQ(textOf("lblErrorNet"), "");
    EXPECT_TRUE(ombrix().callsTo(op::GetErrorCode).empty());
}

// The target type follows the kind, Integer for the counter and on-line users and String for the
// serial number. The source is named by the variant's type, so a text is reported as OleStr.
INSTANTIATE_TEST_SUITE_P(
    Values, OmbrixNetBadRead,
    testing::Values(BadReadCase{"NullCounter", 3, Variant::null(),
                                "Could not convert variant of type (Null) into type (Integer)"},
                    BadReadCase{"TextOnLineUsers", 7, Variant(u"many"),
                                "Could not convert variant of type (OleStr) into type (Integer)"},
                    BadReadCase{"NullSerial", 0, Variant::null(),
                                "Could not convert variant of type (Null) into type (String)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OmbrixPages, ComponentFailureIsReported)
{
    showPage("TabSheet4");
    // Scripted for FindFirst alone and before the click. The full stop missing here is added in
    // the box.
    ombrix().failures[op::FindFirst] = u"The lock store cannot be opened";
    click("Button1");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The lock store cannot be opened.");
    // The failed call ends the handler before it opens the status button.
    EXPECT_FALSE(enabled("btnErrorCode"));
}

} // namespace

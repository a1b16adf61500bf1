/*
 * Checks the TabSheet2 page, where locks are visited one after another: a first call with the user
 * key, a status read that opens the cells, then next calls with a status read of their own. Tests
 * that need open cells call openFirstLock, which relies on the scripted status still being zero.
 * Cells go through component methods, apart from the network user write, which puts a property.
 * Results are judged by control states, box texts and the arguments recorded for each call.
 */
#include "ConsoleFixture.h"
#include "NamedCase.h"

#include "lockcomp/YelkInterface.h"

using namespace yelk;
using namespace yelk::test;
using com::InvokeKind;
using com::Variant;
namespace id = lockcomp::yelkDispatch;

namespace {

using yelk::test::PrintTo;

// A first status of zero opens this whole list at once, and a later non-zero status for the next
// lock closes it again.
const std::vector<const char*> hidCellControls = {
    "GET_SERIAL_NBR_HID", "GET_SPECIAL_ID_HID", "GET_MAX_NT_HID", "GET_NT_USER_HID", "GET_DATA_HID",
    "GET_TIMER_HID",      "GET_COUNTER_HID",    "SERIAL_NBR_HID", "SPECIAL_ID_HID",  "MAX_NT_HID",
    "NT_USER_HID",        "DATA_HID",           "TIMER_HID",      "COUNTER_HID",     "SET_NT_USER_HID",
    "SET_DATA_HID",       "SET_TIMER_HID",      "SET_COUNTER_HID"};
// USER_KEY_HID and FIRST_YELK_HID are left out because they stay open after a reset.
const std::vector<const char*> hidStepControls = {
    "GET_ERR_HID", "GET_ERR_HID2", "ERR_NBR_HID", "ERR_NBR_HID2", "MSG_HID2", "MSG_HID3", "NEXT_YELK_HID"};

class HidPage : public ConsoleFixture
{
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        showPage("TabSheet2");
    }

    void openFirstLock()
    {
        // This click opens the status button, and the status read then opens the cells and
        // NEXT_YELK_HID. No key is typed, so the box is used as it stands.
        click("FIRST_YELK_HID");
        click("GET_ERR_HID");
        ASSERT_TRUE(notInState(hidCellControls, true).empty());
    }
};

TEST_F(HidPage, ShowingThePageLeavesOnlyTheKeyAndFirstButtonOpen)
{
    EXPECT_TRUE(enabled("USER_KEY_HID"));
    EXPECT_TRUE(enabled("FIRST_YELK_HID"));
    EXPECT_EQ(notInState(hidCellControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState(hidStepControls, false), std::vector<std::string>{});
    // The comparison is exact, so the trailing blank belongs to the caption, as do the blanks
    // inside the quotes of the prompt checked last.
    EXPECT_EQ(find<QPushButton>("GET_ERR_HID")->text(), "Get Yelk Error Code ");
    EXPECT_EQ(find<QPushButton>("GET_ERR_HID2")->text(), "Get Yelk Error Code ");
    EXPECT_EQ(textOf("MSG_HID"), "please enter user key and then press button \" First Yelk HID \"");
}

TEST_F(HidPage, FirstLockWithStatusZeroOpensNextAndAllCellsTogether)
{
    type("USER_KEY_HID", QStringLiteral("ABCDEF"));
    click("FIRST_YELK_HID");
    // Asserted because the next line takes the first call by index, which would be out of range if
    // nothing was recorded.
    ASSERT_EQ(yelk().callsTo(id::FirstHID).size(), 1u);
    EXPECT_EQ(yelk().callsTo(id::FirstHID)[0].args, std::vector<Variant>{Variant(u"ABCDEF")});
    EXPECT_TRUE(enabled("GET_ERR_HID"));
    // Calling the first lock is not enough: the next button waits for a status of zero.
    EXPECT_FALSE(enabled("NEXT_YELK_HID"));
    click("GET_ERR_HID");
    EXPECT_EQ(textOf("ERR_NBR_HID"), "0");
    EXPECT_EQ(textOf("MSG_HID2"), "Successfully Initialing");
    EXPECT_TRUE(enabled("NEXT_YELK_HID"));
    EXPECT_EQ(notInState(hidCellControls, true), std::vector<std::string>{});
}

TEST_F(HidPage, NonZeroFirstStatusOpensNothing)
{
    // Any scripted status lasts until it is changed, so it can be set before the first click and
    // is still there for the status read.
    yelk().status = 2;
    click("FIRST_YELK_HID");
    click("GET_ERR_HID");
    EXPECT_EQ(textOf("MSG_HID2"), "Error in User Key");
    EXPECT_FALSE(enabled("NEXT_YELK_HID"));
    EXPECT_EQ(notInState(hidCellControls, false), std::vector<std::string>{});
}

TEST_F(HidPage, NoNextLockClosesTheCellsButKeepsNextAndStatusButtons)
{
    openFirstLock();
    click("NEXT_YELK_HID");
    EXPECT_TRUE(yelk().called(id::NextHID, InvokeKind::Method));
    // Changed only after the first lock was opened with zero; otherwise there would be no open
    // cells for this status to close.
    yelk().status = 1;
    click("GET_ERR_HID2");
    EXPECT_EQ(textOf("ERR_NBR_HID2"), "1");
    EXPECT_EQ(textOf("MSG_HID3"), "Absence Lock");
    EXPECT_EQ(notInState(hidCellControls, false), std::vector<std::string>{});
    // These three stay open, so the user can look for a next lock or read a status again.
    EXPECT_EQ(notInState({"NEXT_YELK_HID", "GET_ERR_HID", "GET_ERR_HID2"}, true), std::vector<std::string>{});
}

TEST_F(HidPage, NextLockWithStatusZeroKeepsTheCellsOpen)
{
    openFirstLock();
    click("NEXT_YELK_HID");
    click("GET_ERR_HID2");
    EXPECT_EQ(textOf("MSG_HID3"), "Successfully Initialing");
    EXPECT_EQ(notInState(hidCellControls, true), std::vector<std::string>{});
}

TEST_F(HidPage, DataIsAlwaysAskedForWithZeroAndThree)
{
    openFirstLock();
    yelk().values[id::GetHIDData] = Variant(u"partition");
    // The typed 17 must have no influence: the call still carries 0 and 3, and the answer replaces
    // the text in the box.
    type("DATA_HID", QStringLiteral("17"));
    click("GET_DATA_HID");
    ASSERT_EQ(yelk().callsTo(id::GetHIDData).size(), 1u);
    // The outer parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ(yelk().callsTo(id::GetHIDData)[0].args,
              (std::vector<Variant>{Variant(std::int16_t{0}), Variant(std::int16_t{3})}));
    EXPECT_EQ(textOf("DATA_HID"), "partition");
}

enum class Direction
{
    Read,
    Write
};

// One button of the page, described for both directions. The direction decides whether the value
// is scripted beforehand or looked for among the recorded arguments.
struct CellCase
{
    const char* name;
    Direction direction;
    const char* button;
    com::DispatchId member;
    // Compared for writes only, since a read returns before the recorded calls are looked at.
    InvokeKind kind;
    const char* box;
    Variant value; // returned for a read, expected as the argument of a write
    // Expected in the box after a read, typed into it before a write.
    const char* text;
};

class HidCells : public HidPage, public testing::WithParamInterface<CellCase>
{
};

TEST_P(HidCells, EachButtonCallsItsMember)
{
    const auto& c = GetParam();
    openFirstLock();
    if (c.direction == Direction::Read) {
        // A read is judged by what reaches the box, so the value has to be scripted before the
        // click.
        yelk().values[c.member] = c.value;
        click(c.button);
        EXPECT_EQ(textOf(c.box), QString::fromUtf8(c.text));
        return;
    }
    type(c.box, QString::fromUtf8(c.text));
    click(c.button);
    const auto calls = yelk().callsTo(c.member);
    // Exactly one call is wanted, so a button that wrote twice would fail here.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, c.kind);
    EXPECT_EQ(calls[0].args, std::vector<Variant>{c.value});
}

// The network user is read through GetHIDNTUser but written by putting the NTUser property. "0xFF"
// is accepted as hexadecimal, 15 * 16 + 15 = 255, so both this prefix and "$" work in number
// boxes.
INSTANTIATE_TEST_SUITE_P(
    Members, HidCells,
    testing::Values(CellCase{"Serial", Direction::Read, "GET_SERIAL_NBR_HID", id::GetHIDSerialNumber,
                             InvokeKind::Method, "SERIAL_NBR_HID", Variant(u"YS-2"), "YS-2"},
                    CellCase{"Special", Direction::Read, "GET_SPECIAL_ID_HID", id::GetHIDSpecialID,
                             InvokeKind::Method, "SPECIAL_ID_HID", Variant(u"S2"), "S2"},
                    CellCase{"MaxNt", Direction::Read, "GET_MAX_NT_HID", id::GetHIDNTUserMax,
                             InvokeKind::Method, "MAX_NT_HID", Variant(std::int32_t{10}), "10"},
                    CellCase{"Nt", Direction::Read, "GET_NT_USER_HID", id::GetHIDNTUser, InvokeKind::Method,
                             "NT_USER_HID", Variant(std::int32_t{2}), "2"},
                    CellCase{"Counter", Direction::Read, "GET_COUNTER_HID", id::GetHIDCounter,
                             InvokeKind::Method, "COUNTER_HID", Variant(std::int32_t{-3}), "-3"},
                    CellCase{"Timer", Direction::Read, "GET_TIMER_HID", id::GetHIDTimer, InvokeKind::Method,
                             "TIMER_HID", Variant(std::int32_t{600}), "600"},
                    CellCase{"SetNtThroughTheProperty", Direction::Write, "SET_NT_USER_HID", id::NTUser,
                             InvokeKind::PropertyPut, "NT_USER_HID", Variant(std::int32_t{4}), "4"},
                    CellCase{"SetData", Direction::Write, "SET_DATA_HID", id::SetHIDData, InvokeKind::Method,
                             "DATA_HID", Variant(u"Grüße 𝄞"), "Grüße 𝄞"},
                    CellCase{"SetCounter", Direction::Write, "SET_COUNTER_HID", id::SetHIDCounter,
                             InvokeKind::Method, "COUNTER_HID", Variant(std::int32_t{255}), "0xFF"},
                    CellCase{"SetTimer", Direction::Write, "SET_TIMER_HID", id::SetHIDTimer,
                             InvokeKind::Method, "TIMER_HID", Variant(std::int32_t{-7}), "-7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidPage, BadNumberWritesNothing)
{
    openFirstLock();
    // The leading digits do not help: the text is refused as a whole and 12 is not written.
    type("TIMER_HID", QStringLiteral("12a"));
    click("SET_TIMER_HID");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'12a' is not a valid integer value.");
    EXPECT_TRUE(yelk().callsTo(id::SetHIDTimer).empty());
}

TEST_F(HidPage, ShowingThePageAgainClosesEverythingButTheFirstStep)
{
    openFirstLock();
    // Goes past the first lock, so the reset has to close the controls for the next lock too.
    click("NEXT_YELK_HID");
    showPage("TabSheet1");
    showPage("TabSheet2");
    EXPECT_EQ(notInState(hidCellControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState(hidStepControls, false), std::vector<std::string>{});
    EXPECT_EQ(notInState({"USER_KEY_HID", "FIRST_YELK_HID"}, true), std::vector<std::string>{});
    // Only enabled states are reset; the message from the earlier status read stays in its box.
    EXPECT_EQ(textOf("MSG_HID2"), "Successfully Initialing");
}

} // namespace

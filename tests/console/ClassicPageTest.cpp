/*
 * Drives the TabSheet1 page through its real widgets and checks which controls open after each
 * step and what each button sends to the scripted component or shows from it. Most tests first
 * walk a chain of five steps, since the cell controls stay closed until the second status reads
 * zero. Values, status and failures have to be scripted before the click that fetches them;
 * afterwards the tests look at box texts, recorded calls and failure boxes. The parameterised
 * suites run one body over status codes, cell reads, cell writes and bad numbers.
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

// These open together on the second status. notInState returns the names whose enabled state
// differs from the flag, so an empty result means the whole list agrees and a failed comparison
// prints the odd ones.
const std::vector<const char*> classicCellControls = {
    "GET_SERIAL_NBR", "GET_SPECIAL_ID", "GET_MAX_NT", "GET_NT",      "GET_DATA",  "GET_TIMER",
    "GET_COUNTER",    "SERIAL_NBR",     "SPECIAL_ID", "MAX_NT_USER", "NT_USER",   "DATA",
    "TIMER",          "COUNTER",        "SET_NT",     "SET_DATA",    "SET_TIMER", "SET_COUNTER"};
// INITIALIZE is left out because it stays enabled after a reset, so the whole list can be checked
// as closed.
const std::vector<const char*> classicStepControls = {"GET_ERR",  "ERR_NBR",  "MSG",          "MSG2",
                                                      "MSG3",     "USER_KEY", "SET_USER_KEY", "SHOW_INFO",
                                                      "GET_ERR2", "ERR_NBR2"};
const std::vector<const char*> keyRow = {"MSG2", "USER_KEY", "SET_USER_KEY"};

// The left list is taken by value, so it can be extended and returned while the shared constants
// stay as they are.
std::vector<const char*> operator+(std::vector<const char*> a, const std::vector<const char*>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ClassicPage : public ConsoleFixture
{
protected:
    void SetUp() override
    {
        // The base has to run first, because it opens the window on which the page is then
        // switched.
        ConsoleFixture::SetUp();
        showPage("TabSheet1");
    }

    // Walks steps 1 to 5 with status 0, which opens the cells.
    void openCells()
    {
        // The order is fixed: each button is opened by the step before it, and both status reads
        // must find zero.
        for (const char* step : {"INITIALIZE", "GET_ERR", "SET_USER_KEY", "SHOW_INFO", "GET_ERR2"})
            click(step);
        // An ASSERT in a helper leaves only the helper. The calling test records the failure but
        // goes on.
        ASSERT_TRUE(notInState(classicCellControls, true).empty());
    }
};

TEST_F(ClassicPage, FirstShowingLeavesOnlyInitializeOpen)
{
    EXPECT_TRUE(enabled("INITIALIZE"));
    EXPECT_EQ(notInState(classicCellControls + classicStepControls, false), std::vector<std::string>{});
    EXPECT_TRUE(enabled("Label1"));
    // The key box is filled while still disabled, which lets openCells press SET_USER_KEY without
    // typing a key.
    EXPECT_EQ(textOf("USER_KEY"), "5A3C96E1B7D04F28");
}

TEST_F(ClassicPage, InitializeOpensOnlyTheStatusButtonAndItsBox)
{
    click("INITIALIZE");
    // The call record proves that a put took place, and the stored value shows what it carried.
    EXPECT_TRUE(yelk().called(id::Initialize, InvokeKind::PropertyPut));
    EXPECT_EQ(yelk().values[id::Initialize], Variant(true));
    EXPECT_TRUE(enabled("GET_ERR"));
    EXPECT_TRUE(enabled("ERR_NBR"));
    EXPECT_EQ(notInState(classicCellControls + std::vector<const char*>{"MSG", "MSG2", "MSG3", "USER_KEY",
                                                                        "SET_USER_KEY", "SHOW_INFO",
                                                                        "GET_ERR2", "ERR_NBR2"},
                         false),
              std::vector<std::string>{});
}

struct StatusCase
{
    // Becomes the suffix of the test name, so it must be unique in its suite and hold only
    // letters, digits or underscores.
    const char* name;
    std::int16_t status;
    const char* number;
    const char* message;
};

class ClassicStatus : public ClassicPage, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(ClassicStatus, FirstStatusShowsCodeAndMessageAndOpensKeyRowOnlyOnZero)
{
    const auto& c = GetParam();
    // Must be set before GET_ERR, the click that fetches it.
    yelk().status = c.status;
    click("INITIALIZE");
    click("GET_ERR");
    EXPECT_EQ(textOf("ERR_NBR"), c.number);
    EXPECT_EQ(textOf("MSG"), c.message);
    EXPECT_TRUE(enabled("MSG"));
    // Status 0 makes the flag true, so all three controls must be open; status 10 makes it false,
    // so all three must be closed.
    EXPECT_EQ(notInState(keyRow, c.status == 0), std::vector<std::string>{});
    // Stays closed even after status 0, because SET_USER_KEY has not been pressed yet.
    EXPECT_FALSE(enabled("SHOW_INFO"));
}

TEST_P(ClassicStatus, SecondStatusOpensAllCellsOnlyOnZero)
{
    const auto& c = GetParam();
    for (const char* step : {"INITIALIZE", "GET_ERR", "SET_USER_KEY", "SHOW_INFO"})
        click(step);
    // Set only now, so that the first status was still zero. Set earlier, it would stop the chain
    // at GET_ERR.
    yelk().status = c.status;
    click("GET_ERR2");
    EXPECT_EQ(textOf("ERR_NBR2"), c.number);
    EXPECT_EQ(textOf("MSG3"), c.message);
    EXPECT_EQ(notInState(classicCellControls, c.status == 0), std::vector<std::string>{});
}

// Codes 11 and -1 have no message, yet their number is still shown; 10 is the highest code here
// that has one.
INSTANTIATE_TEST_SUITE_P(Codes, ClassicStatus,
                         testing::Values(StatusCase{"Success", 0, "0", "Successfully Initialing"},
                                         StatusCase{"AbsenceLock", 1, "1", "Absence Lock"},
                                         StatusCase{"LockChange", 3, "3", "Lock Change"},
                                         StatusCase{"InvalidLock", 10, "10", "Error Invalid Lock"},
                                         StatusCase{"AboveTable", 11, "11", ""},
                                         StatusCase{"Negative", -1, "-1", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClassicPage, KeyAndInformationStepsDriveTheComponent)
{
    click("INITIALIZE");
    click("GET_ERR");
    // The last character lies outside the 16-bit range and takes two UTF-16 units, so a loss in
    // conversion would show.
    type("USER_KEY", QStringLiteral("00FF Grüße 𝄞"));
    click("SET_USER_KEY");
    EXPECT_EQ(yelk().values[id::UserPassWord], Variant(u"00FF Grüße 𝄞"));
    EXPECT_TRUE(enabled("SHOW_INFO"));
    EXPECT_FALSE(enabled("GET_ERR2"));
    click("SHOW_INFO");
    EXPECT_EQ(yelk().values[id::ShowYelkInfo], Variant(true));
    EXPECT_TRUE(enabled("GET_ERR2"));
}

// One cell read: the property is scripted with the value, the button is pressed and the box must
// show the text.
struct ClassicReadCase
{
    const char* name;
    const char* button;
    com::DispatchId property;
    Variant value;
    const char* box;
    const char* shown;
};

class ClassicRead : public ClassicPage, public testing::WithParamInterface<ClassicReadCase>
{
};

TEST_P(ClassicRead, GetButtonShowsTheCellInItsBox)
{
    const auto& c = GetParam();
    openCells();
    // Assigning here scripts the answer directly and does not count as a recorded put.
    yelk().values[c.property] = c.value;
    click(c.button);
    EXPECT_EQ(textOf(c.box), QString::fromUtf8(c.shown));
}

// Text cells are scripted as strings and number cells as 32-bit integers, down to the lowest one,
// which must appear as -2147483648.
INSTANTIATE_TEST_SUITE_P(
    Cells, ClassicRead,
    testing::Values(
        ClassicReadCase{"SerialNumber", "GET_SERIAL_NBR", id::SerialNumber, Variant(u"YS-1"), "SERIAL_NBR",
                        "YS-1"},
        ClassicReadCase{"SpecialId", "GET_SPECIAL_ID", id::SpecialID, Variant(u"SID"), "SPECIAL_ID", "SID"},
        ClassicReadCase{"MaxNtUser", "GET_MAX_NT", id::NTUserMax, Variant(std::int32_t{10}), "MAX_NT_USER",
                        "10"},
        ClassicReadCase{"NtUser", "GET_NT", id::NTUser, Variant(std::int32_t{4}), "NT_USER", "4"},
        ClassicReadCase{"Data", "GET_DATA", id::DataPartition, Variant(u"Grüße ✓ 𝄞"), "DATA", "Grüße ✓ 𝄞"},
        ClassicReadCase{"Timer", "GET_TIMER", id::Timer, Variant(std::int32_t{-5}), "TIMER", "-5"},
        ClassicReadCase{"Counter", "GET_COUNTER", id::Counter, Variant(INT32_MIN), "COUNTER", "-2147483648"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClassicWriteCase
{
    const char* name;
    const char* box;
    const char* typed;
    const char* button;
    com::DispatchId property;
    Variant written;
};

class ClassicWrite : public ClassicPage, public testing::WithParamInterface<ClassicWriteCase>
{
};

TEST_P(ClassicWrite, SetButtonWritesTheBoxText)
{
    const auto& c = GetParam();
    openCells();
    type(c.box, QString::fromUtf8(c.typed));
    click(c.button);
    // No failure box may have come up, so a refused number is noticed before the stored value is
    // compared.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(yelk().values[c.property], c.written);
}

// "$1F" is read as hexadecimal, 1 * 16 + 15 = 31, and the blank before -16 is skipped.
INSTANTIATE_TEST_SUITE_P(Cells, ClassicWrite,
                         testing::Values(ClassicWriteCase{"NtUser", "NT_USER", "3", "SET_NT", id::NTUser,
                                                          Variant(std::int32_t{3})},
                                         ClassicWriteCase{"Data", "DATA", "Grüße ✓ 𝄞", "SET_DATA",
                                                          id::DataPartition, Variant(u"Grüße ✓ 𝄞")},
                                         ClassicWriteCase{"TimerHex", "TIMER", "$1F", "SET_TIMER", id::Timer,
                                                          Variant(std::int32_t{31})},
                                         ClassicWriteCase{"CounterNegative", "COUNTER", " -16", "SET_COUNTER",
                                                          id::Counter, Variant(std::int32_t{-16})}),
                         [](const auto& info) { return std::string(info.param.name); });

class ClassicBadNumber : public ClassicPage, public testing::WithParamInterface<const char*>
{
};

TEST_P(ClassicBadNumber, SetCounterShowsTheConversionMessageAndWritesNothing)
{
    openCells();
    type("COUNTER", QString::fromUtf8(GetParam()));
    click("SET_COUNTER");
    // Has to stop the test on a mismatch, because the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, gui::FailureBox::Kind::Error);
    EXPECT_EQ(boxes[0].title, "Yelk Sarnet");
    // The message quotes the text exactly as typed, so "42 " keeps its trailing blank inside the
    // quotes.
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("'%1' is not a valid integer value.").arg(QString::fromUtf8(GetParam())));
    EXPECT_FALSE(yelk().called(id::Counter, InvokeKind::PropertyPut));
}

// A trailing blank is refused although a leading one is accepted, and 2147483648 is one more than
// a signed 32-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(Texts, ClassicBadNumber, testing::Values("", "42 ", "abc", "2147483648"));

TEST_F(ClassicPage, MaxAndCurrentNetworkUsersAreDifferentCells)
{
    openCells();
    // The two values differ, so a button that read the other property would show the wrong number.
    yelk().values[id::NTUserMax] = std::int32_t{10};
    yelk().values[id::NTUser] = std::int32_t{3};
    click("GET_MAX_NT");
    click("GET_NT");
    EXPECT_EQ(textOf("MAX_NT_USER"), "10");
    EXPECT_EQ(textOf("NT_USER"), "3");
}

TEST_F(ClassicPage, ShowingThePageAgainClosesEverythingButInitialize)
{
    openCells();
    type("COUNTER", QStringLiteral("77"));
    // Leaving and coming back runs the page's reset. It closes controls but leaves texts alone, so
    // 77 and the last message must survive.
    showPage("TabSheet2");
    showPage("TabSheet1");
    EXPECT_TRUE(enabled("INITIALIZE"));
    EXPECT_EQ(notInState(classicCellControls + classicStepControls, false), std::vector<std::string>{});
    EXPECT_EQ(textOf("COUNTER"), "77");
    EXPECT_EQ(textOf("MSG3"), "Successfully Initialing");
}

TEST_F(ClassicPage, FailedComponentCallShowsItsDescriptionAndKeepsTheWindowUsable)
{
    openCells();
    yelk().failures[id::Counter] = {com::result::exceptionOccurred, u"The lock is no longer attached"};
    click("GET_COUNTER");
    ASSERT_EQ(boxes.size(), 1u);
    // The scripted description has no full stop; the shown text gains one.
    EXPECT_EQ(boxes[0].text, "The lock is no longer attached.");
    // The failure is tied to the counter alone, so another cell must still work after the box.
    yelk().values[id::Timer] = std::int32_t{9};
    click("GET_TIMER");
    EXPECT_EQ(textOf("TIMER"), "9");
}

TEST_F(ClassicPage, FailedStatusReadEndsTheHandlerBeforeTheNextStepOpens)
{
    click("INITIALIZE");
    // With an empty description the box falls back to the result code in hexadecimal.
    yelk().failures[id::YelkErrCode] = {0x80040ABC, u""};
    click("GET_ERR");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "OLE error 80040ABC.");
    // This box was opened by INITIALIZE, before the failure. The key row would come after the
    // failed read, so it stays closed.
    EXPECT_TRUE(enabled("ERR_NBR"));
    EXPECT_FALSE(enabled("USER_KEY"));
}

} // namespace

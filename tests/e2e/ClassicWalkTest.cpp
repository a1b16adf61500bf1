/*
 * Drives the two HID-capable single-lock pages by clicks and reads the results back from their
 * text boxes, with the real component working on a fresh store. Lock errors appear in two ways:
 * opening a lock reports a status number and message, while a refused write adds an entry to
 * boxes. The tests therefore check both, and read a cell again after a write to see what the lock
 * holds. HidRefusal also changes the store directly before its first click.
 */
#include "EndToEndFixture.h"
#include "NamedCase.h"

#include "store/LockStore.h"

#include <functional>

using namespace yelk;
using namespace yelk::test;

namespace {

using yelk::test::PrintTo;

// The default store's two HID locks.
constexpr std::int64_t firstHidSlot = 2;
constexpr std::int64_t secondHidSlot = 3;

class ClassicWalk : public EndToEnd
{
protected:
    // Steps 1 to 5 of the classic page with the key now in the key box.
    void openLock()
    {
        showPage("TabSheet1");
        // The status click decides what opens next, so GET_ERR has to come before SET_USER_KEY,
        // and GET_ERR2 before the cell buttons.
        clickAll({"INITIALIZE", "GET_ERR"});
        ASSERT_EQ(textOf("ERR_NBR"), "0");
        ASSERT_EQ(textOf("MSG"), "Successfully Initialing");
        clickAll({"SET_USER_KEY", "SHOW_INFO", "GET_ERR2"});
        ASSERT_EQ(textOf("ERR_NBR2"), "0");
        ASSERT_TRUE(enabled("SET_COUNTER"));
    }
};

TEST_F(ClassicWalk, WritesSurviveAFreshComponent)
{
    openLock();
    click("GET_SERIAL_NBR");
    EXPECT_EQ(textOf("SERIAL_NBR"), "YS-100001");
    type("COUNTER", QStringLiteral("1234"));
    // The text mixes two-, three- and four-byte UTF-8 characters; 𝄞 also needs a surrogate pair in
    // a QString.
    type("DATA", QStringLiteral("Grüße ✓ 𝄞 日本"));
    // A leading $ marks hexadecimal, so the timer reads back as 255.
    type("TIMER", QStringLiteral("$FF"));
    type("NT_USER", QStringLiteral("3"));
    clickAll({"SET_COUNTER", "SET_DATA", "SET_TIMER", "SET_NT"});
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();

    // A new window over the same store: what the getters show now must come from the store, not
    // from text left in the old boxes.
    openWindow();
    openLock();
    clickAll({"GET_COUNTER", "GET_DATA", "GET_TIMER", "GET_NT", "GET_MAX_NT", "GET_SPECIAL_ID"});
    EXPECT_EQ(textOf("COUNTER"), "1234");
    EXPECT_EQ(textOf("DATA"), "Grüße ✓ 𝄞 日本");
    EXPECT_EQ(textOf("TIMER"), "255");
    EXPECT_EQ(textOf("NT_USER"), "3");
    EXPECT_EQ(textOf("MAX_NT_USER"), "10");
    EXPECT_EQ(textOf("SPECIAL_ID"), "SID-1001");
}

TEST_F(ClassicWalk, WrongKeyKeepsTheCellsClosed)
{
    showPage("TabSheet1");
    clickAll({"INITIALIZE", "GET_ERR"});
    type("USER_KEY", QStringLiteral("0000"));
    clickAll({"SET_USER_KEY", "SHOW_INFO", "GET_ERR2"});
    // The refused key shows up here as status 2, since setting it and showing the info report
    // nothing themselves.
    EXPECT_EQ(textOf("ERR_NBR2"), "2");
    EXPECT_EQ(textOf("MSG3"), "Error in User Key");
    EXPECT_FALSE(enabled("GET_COUNTER"));
}

TEST_F(ClassicWalk, ReadKeyReadsButCannotWrite)
{
    showPage("TabSheet1");
    clickAll({"INITIALIZE", "GET_ERR"});
    // A second key that this lock accepts for reading: the cells open, but the write below is
    // refused.
    type("USER_KEY", QStringLiteral("0F1E2D3C4B5A6978"));
    clickAll({"SET_USER_KEY", "SHOW_INFO", "GET_ERR2", "GET_COUNTER"});
    EXPECT_EQ(textOf("COUNTER"), "0");
    type("COUNTER", QStringLiteral("5"));
    click("SET_COUNTER");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    // The box still shows the typed 5, so only a new read proves that the lock kept 0.
    click("GET_COUNTER");
    EXPECT_EQ(textOf("COUNTER"), "0");
}

TEST_F(ClassicWalk, ValueTheLockCannotHoldIsRefusedAndLosesNothing)
{
    openLock();
    // One more than the maximum of 10 that this lock reports.
    type("NT_USER", QStringLiteral("11"));
    type("DATA", QString(300, QLatin1Char('x')));
    clickAll({"SET_NT", "SET_DATA"});
    // One box for each refused write; the first refusal does not stop the second click.
    ASSERT_EQ(boxes.size(), 2u);
    clickAll({"GET_NT", "GET_DATA"});
    EXPECT_EQ(textOf("NT_USER"), "5");
    EXPECT_EQ(textOf("DATA"), "Hello from Yelk");
}

TEST_F(ClassicWalk, HidLocksOneAfterAnother)
{
    showPage("TabSheet2");
    clickAll({"FIRST_YELK_HID", "GET_ERR_HID"});
    ASSERT_EQ(textOf("ERR_NBR_HID"), "0");
    clickAll({"GET_SERIAL_NBR_HID"});
    EXPECT_EQ(textOf("SERIAL_NBR_HID"), "YS-200001");
    // Marks the first lock, so the 0 read after "next" shows that the counter belongs to another
    // lock.
    type("COUNTER_HID", QStringLiteral("77"));
    type("DATA_HID", QStringLiteral("first HID"));
    clickAll({"SET_COUNTER_HID", "SET_DATA_HID", "GET_DATA_HID"});
    EXPECT_EQ(textOf("DATA_HID"), "first HID");

    clickAll({"NEXT_YELK_HID", "GET_ERR_HID2"});
    ASSERT_EQ(textOf("ERR_NBR_HID2"), "0");
    clickAll({"GET_SERIAL_NBR_HID", "GET_COUNTER_HID"});
    EXPECT_EQ(textOf("SERIAL_NBR_HID"), "YS-200002");
    EXPECT_EQ(textOf("COUNTER_HID"), "0");

    // Past the second lock there is nothing left: status 1 closes the cells but leaves the next
    // button usable, and no failure box appears.
    clickAll({"NEXT_YELK_HID", "GET_ERR_HID2"});
    EXPECT_EQ(textOf("ERR_NBR_HID2"), "1");
    EXPECT_EQ(textOf("MSG_HID3"), "Absence Lock");
    EXPECT_FALSE(enabled("GET_COUNTER_HID"));
    EXPECT_TRUE(enabled("NEXT_YELK_HID"));
    EXPECT_TRUE(boxes.empty());
}

// "First Yelk HID" that opens nothing tells the operator what to change: the key, when HID locks
// are there to refuse it, or the lock, when none is.
struct HidRefusalCase
{
    const char* name;
    // Changes the store before the first click; empty leaves the default locks as they are.
    std::function<void(store::LockStore&)> stage;
    const char* key;
    const char* number;
    const char* message;
};

class HidRefusal : public EndToEnd, public testing::WithParamInterface<HidRefusalCase>
{
};

TEST_P(HidRefusal, FirstHidNamesWhatIsWrongAndOpensNothing)
{
    const auto& c = GetParam();
    // Calling an empty std::function would throw. The block also closes this connection to the
    // store before the page is used.
    if (c.stage) {
        store::LockStore locks(store.path());
        c.stage(locks);
    }
    showPage("TabSheet2");
    type("USER_KEY_HID", QString::fromLatin1(c.key));
    clickAll({"FIRST_YELK_HID", "GET_ERR_HID"});
    EXPECT_EQ(textOf("ERR_NBR_HID"), c.number);
    EXPECT_EQ(textOf("MSG_HID2"), c.message);
    // Unlike at the end of a walk, the next button stays closed, because no first lock was opened.
    EXPECT_FALSE(enabled("NEXT_YELK_HID"));
    EXPECT_FALSE(enabled("GET_COUNTER_HID"));
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, HidRefusal,
    testing::Values(HidRefusalCase{"BothHidLocksRefuseTheKey", {}, "0000", "2", "Error in User Key"},
                    HidRefusalCase{"NoHidLockAttached",
                                   [](store::LockStore& locks) {
                                       // Both have to go: either lock, left attached, would accept
                                       // the key of this case.
                                       locks.setAttached(firstHidSlot, false);
                                       locks.setAttached(secondHidSlot, false);
                                   },
                                   "5A3C96E1B7D04F28", "1", "Absence Lock"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

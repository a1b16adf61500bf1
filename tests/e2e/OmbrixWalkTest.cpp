/*
 * Walks the form's second-model page through both default locks, writing to the first and reading
 * back, then asks for a third lock and expects a nonzero code.
 */
#include "EndToEndFixture.h"

using namespace yelk::test;

namespace {

using OmbrixWalk = EndToEnd;

TEST_F(OmbrixWalk, BothDefaultLocksThenNoMore)
{
    showPage("TabSheet4");
    clickAll({"Button1", "btnErrorCode"});
    ASSERT_EQ(textOf("lblErrorCode"), "0");
    pick("ComboBox2", 0);
    EXPECT_EQ(textOf("txtAnswer"), "OM-300001");

    pick("ComboBox1", 1);
    type("txtSetData", QStringLiteral("55"));
    click("Button4");
    pick("ComboBox1", 3);
    type("txtSetData", QStringLiteral("4"));
    click("Button4");
    ASSERT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    // The reading list numbers cells differently from the writing list: what entry 1 wrote is read
    // at entry 3, and entry 3 at entry 5.
    pick("ComboBox2", 3);
    EXPECT_EQ(textOf("txtAnswer"), "55");
    pick("ComboBox2", 5);
    EXPECT_EQ(textOf("txtAnswer"), "4");

    clickAll({"Button2", "btnErrorcode2"});
    ASSERT_EQ(textOf("lblErrorcode22"), "0");
    pick("ComboBox2", 0);
    EXPECT_EQ(textOf("txtAnswer"), "OM-300002");
    pick("ComboBox2", 3);
    EXPECT_EQ(textOf("txtAnswer"), "0");

    clickAll({"Button2", "btnErrorcode2"});
    EXPECT_NE(textOf("lblErrorcode22"), "0");
}

} // namespace

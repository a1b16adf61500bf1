// Every caption of the five pages is whole on screen: in the window's font, with the room the
// style keeps around it, it fits its control at the design's size.
#include "ConsoleFixture.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

using namespace yelk::test;

namespace {

struct CaptionCase
{
    const char* control;
    // A label that shows the status messages instead of a caption of its own: the widest must fit.
    bool showsStatusMessages = false;
};

constexpr bool statusMessages = true;

void PrintTo(const CaptionCase& c, std::ostream* out)
{
    *out << c.control;
}

// How wide a caption is on screen, with the style's room around it, and how much room its control
// gives it.
struct Room
{
    int needed;
    int given;
};

Room roomFor(const QPushButton* button, const QString& caption)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle* style = button->style();
    const int margins = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    return {button->fontMetrics().horizontalAdvance(caption) + margins, button->width()};
}

Room roomFor(const QLabel* label, const QString& caption)
{
    return {label->fontMetrics().horizontalAdvance(caption) + 2 * label->margin(),
            label->contentsRect().width()};
}

Room roomFor(const QGroupBox* box, const QString& caption)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = caption;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return {title.right() + 1, box->width()};
}

class CaptionFit : public ConsoleFixture, public testing::WithParamInterface<CaptionCase>
{
protected:
    QString widestStatusMessage(const QFontMetrics& metrics) const
    {
        QString widest;
        for (std::int32_t code = 0; code <= 10; ++code) {
            QString message;
            window->GetSuitableMSG(code, message);
            if (metrics.horizontalAdvance(message) > metrics.horizontalAdvance(widest))
                widest = message;
        }
        return widest;
    }
    // The control's caption and the room for it; a control without a caption gives none.
    std::optional<std::pair<QString, Room>> captionAndRoom(QWidget* control) const
    {
        if (auto* button = qobject_cast<QPushButton*>(control))
            return std::pair{button->text(), roomFor(button, button->text())};
        if (auto* box = qobject_cast<QGroupBox*>(control))
            return std::pair{box->title(), roomFor(box, box->title())};
        if (auto* label = qobject_cast<QLabel*>(control)) {
            const QString caption =
                GetParam().showsStatusMessages ? widestStatusMessage(label->fontMetrics()) : label->text();
            if (!caption.isEmpty())
                return std::pair{caption, roomFor(label, caption)};
        }
        return std::nullopt;
    }
};

TEST_P(CaptionFit, CaptionIsWholeInItsControl)
{
    QWidget* control = find(GetParam().control);
    ASSERT_NE(control, nullptr);
    const auto caption = captionAndRoom(control);
    ASSERT_TRUE(caption) << "no caption";
    const auto& [text, room] = *caption;
    EXPECT_LE(room.needed, room.given)
        << '"' << text.toStdString() << "\" in " << control->font().family().toStdString() << ' '
        << control->fontInfo().pixelSize() << " px";
    if (auto* label = qobject_cast<QLabel*>(control)) {
        EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height())
            << "text taller than the label";
    }
}

// Every button, group box and label with a caption, page by page, and the labels that show the
// status messages.
const CaptionCase captionedControls[] = {
    // "Yelk And HID(Single)"
    {"GroupBox1"},
    {"Label1"},
    {"INITIALIZE"},
    {"Label2"},
    {"GET_ERR"},
    {"MSG", statusMessages},
    {"MSG2"},
    {"Label3"},
    {"SET_USER_KEY"},
    {"Label4"},
    {"SHOW_INFO"},
    {"Label5"},
    {"GET_ERR2"},
    {"MSG3", statusMessages},
    {"Label6"},
    {"GroupBox2"},
    {"GET_SERIAL_NBR"},
    {"GET_SPECIAL_ID"},
    {"GET_MAX_NT"},
    {"GET_NT"},
    {"GET_DATA"},
    {"GET_TIMER"},
    {"GET_COUNTER"},
    {"SET_NT"},
    {"SET_DATA"},
    {"SET_TIMER"},
    {"SET_COUNTER"},
    // "HID(Single)"
    {"GroupBox4"},
    {"MSG_HID"},
    {"Label7"},
    {"FIRST_YELK_HID"},
    {"Label8"},
    {"GET_ERR_HID"},
    {"MSG_HID2", statusMessages},
    {"Label9"},
    {"GroupBox5"},
    {"NEXT_YELK_HID"},
    {"GET_ERR_HID2"},
    {"MSG_HID3", statusMessages},
    {"Label10"},
    {"GroupBox6"},
    {"GET_SERIAL_NBR_HID"},
    {"GET_SPECIAL_ID_HID"},
    {"GET_MAX_NT_HID"},
    {"GET_NT_USER_HID"},
    {"SET_NT_USER_HID"},
    {"SET_DATA_HID"},
    {"SET_COUNTER_HID"},
    {"SET_TIMER_HID"},
    {"GET_DATA_HID"},
    {"GET_COUNTER_HID"},
    {"GET_TIMER_HID"},
    // "HID(NET)"
    {"MSG_NET"},
    {"Label13"},
    {"SET_SERVER_IP"},
    {"Label14"},
    {"NETWORK_INIT"},
    {"Label15"},
    {"GET_ERR_NET"},
    {"MSG_NET2", statusMessages},
    {"MSG_NET3"},
    {"Label16"},
    {"SET_USER_KEY_NET"},
    {"Label17"},
    {"SHOW_INFO_NET"},
    {"Label18"},
    {"GET_ERR_NET2"},
    {"MSG_NET4", statusMessages},
    {"Label22"},
    {"GroupBox8"},
    {"GET_SERIAL_NBR_NET"},
    {"GET_SPECIAL_ID_NET"},
    {"GET_MAX_NT_NET"},
    {"GET_NT_NET"},
    {"GET_DATA_NET"},
    {"GET_TIMER_NET"},
    {"GET_COUNTER_NET"},
    {"SET_DATA_NET"},
    {"SET_TIMER_NET"},
    {"SET_COUNTER_NET"},
    // "Ombrix(Single)"
    {"Label12"},
    {"Label19"},
    {"Label20"},
    {"Button1"},
    {"btnErrorCode"},
    {"GroupBox9"},
    {"Button2"},
    {"btnErrorcode2"},
    {"GroupBox10"},
    {"GroupBox11"},
    {"Button4"},
    // "Ombrix(Net)"
    {"Label23"},
    {"Label24"},
    {"Button5"},
    {"Button6"},
    {"GroupBox12"},
    {"GroupBox13"},
    {"Button3"}};

INSTANTIATE_TEST_SUITE_P(Pages, CaptionFit, testing::ValuesIn(captionedControls),
                         [](const auto& info) { return std::string(info.param.control); });

using Captions = ConsoleFixture;

// A control added to a page with a caption joins the table above.
TEST_F(Captions, NamesEveryCaptionedControlOfThePages)
{
    std::set<std::string> listed;
    for (const CaptionCase& c : captionedControls)
        listed.insert(c.control);
    std::set<std::string> captioned;
    for (int page = 0; page < window->PageControl1->count(); ++page)
        for (QWidget* control : window->PageControl1->widget(page)->findChildren<QWidget*>()) {
            const auto* button = qobject_cast<QPushButton*>(control);
            const auto* label = qobject_cast<QLabel*>(control);
            const auto* box = qobject_cast<QGroupBox*>(control);
            if ((button && !button->text().isEmpty()) || (label && !label->text().isEmpty()) ||
                (box && !box->title().isEmpty()))
                captioned.insert(control->objectName().toStdString());
        }
    std::vector<std::string> missing;
    std::set_difference(captioned.begin(), captioned.end(), listed.begin(), listed.end(),
                        std::back_inserter(missing));
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// On the second-model pages labels size themselves to their text, as the design sized them for its
// face; a label cut to a fixed width would hide the end of its caption.
TEST_F(Captions, SecondModelPagesLabelsSizeThemselvesToTheirText)
{
    for (const char* name : {"Label12", "Label19", "Label20", "Label23", "Label24"}) {
        const auto* label = find<QLabel>(name);
        EXPECT_EQ(label->width(), label->sizeHint().width()) << name;
        EXPECT_EQ(label->height(), label->sizeHint().height()) << name;
    }
}

} // namespace

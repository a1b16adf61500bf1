/*
 * Checks what an operator meets in the main window: tabs, geometry, captions, tab order, status
 * messages, the error box, accessible names and the starting keys. Tests on ConsoleFixture get an
 * open window and look controls up by object name, so renaming a control breaks them. The failure
 * reporter of gui::Application is shared by the whole process, and the tests that change it decide
 * whether a failure becomes a real box or a record. The start-up test has no fixture and handles
 * the apartment and the reporter itself. The key box test has to write its settings files before
 * the fixture opens the window.
 */
#include "ConsoleFixture.h"

#include "lockcomp/YELKLib_TLB.h"
#include "lockcomp/YelkInterface.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <ostream>

using namespace yelk;
using namespace yelk::test;

namespace {

using Window = ConsoleFixture;

TEST_F(Window, OpensOnTheNetworkPageWithFiveTabs)
{
    EXPECT_EQ(window->objectName(), "YELK_SARNET");
    EXPECT_EQ(window->windowTitle(), "Yelk Sarnet Example");
    const QStringList captions = {"Yelk And HID(Single)", "HID(Single)", "HID(NET)", "Ombrix(Single)",
                                  "Ombrix(Net)"};
    // A wrong count must end the test here: for an index past the last page, widget(i) below
    // returns null.
    ASSERT_EQ(window->PageControl1->count(), captions.size());
    for (int i = 0; i < captions.size(); ++i) {
        EXPECT_EQ(window->PageControl1->tabText(i), captions[i]);
        // Tab indexes start at 0 and page names at 1, so index 2, "HID(NET)", is TabSheet3, the
        // page that must be current at the start.
        EXPECT_EQ(window->PageControl1->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
    }
    EXPECT_EQ(window->PageControl1->currentWidget()->objectName(), "TabSheet3");
    EXPECT_EQ(window->PageControl1->geometry(), QRect(16, 13, 513, 593));
}

TEST_F(Window, ClassicComponentSitsOnTheNetworkPage)
{
    auto* yelk1 = find<TYelk>("Yelk1");
    // Geometry is relative to the parent, so the rectangle below means a place on this page only
    // once the parent is known.
    EXPECT_EQ(yelk1->parentWidget(), find("TabSheet3"));
    EXPECT_EQ(yelk1->geometry(), QRect(440, 8, 60, 50));
}

TEST_F(Window, ControlsStandWhereTheLayoutPutsThem)
{
    EXPECT_EQ(find("GroupBox1")->geometry(), QRect(8, 8, 489, 553));
    EXPECT_EQ(find("GroupBox2")->geometry(), QRect(32, 224, 437, 249));
    EXPECT_EQ(find("SET_COUNTER")->geometry(), QRect(320, 216, 105, 25));
    EXPECT_EQ(find("MSG2")->geometry(), QRect(16, 96, 457, 17));
    EXPECT_EQ(find<QPushButton>("GET_ERR")->text(), "Get Yelk Error Code");
    EXPECT_EQ(find<QLabel>("Label3")->text(), "3 : UserKey :");
}

TEST_F(Window, FocusFollowsTheDesignedOrderThroughNestedGroups)
{
    showPage("TabSheet1");
    // Tab skips disabled controls, and the later steps of the page start closed. Enabling the
    // whole page lets the walk reach each stop without working a lock.
    for (QWidget* control : window->TabSheet1->findChildren<QWidget*>())
        control->setEnabled(true);
    // Without an active window QApplication::focusWidget() is null, and the key clicks would have
    // no target.
    QApplication::setActiveWindow(window.get());
    find("INITIALIZE")->setFocus();
    const std::vector<const char*> expected = {
        "GET_ERR",    "ERR_NBR",     "USER_KEY",       "SET_USER_KEY",   "SHOW_INFO",
        "GET_ERR2",   "ERR_NBR2",    "GET_SERIAL_NBR", "GET_SPECIAL_ID", "GET_MAX_NT",
        "GET_NT",     "GET_DATA",    "GET_TIMER",      "GET_COUNTER",    "SERIAL_NBR",
        "SPECIAL_ID", "MAX_NT_USER", "NT_USER",        "DATA",           "TIMER",
        "COUNTER",    "SET_NT",      "SET_DATA",       "SET_TIMER",      "SET_COUNTER"};
    for (const char* name : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Each Tab starts from the control the previous one reached, so one wrong stop would shift
        // the rest; the assertion ends the walk at the first.
        ASSERT_EQ(QApplication::focusWidget()->objectName(), name);
    }
}

struct MessageCase
{
    std::int32_t code;
    const char* message;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out)
{
    *out << c.code;
}

class StatusMessages : public Window, public testing::WithParamInterface<MessageCase>
{
};

TEST_P(StatusMessages, EachCodeHasItsMessageOthersLeaveTheTextAlone)
{
    // GetSuitableMSG writes into its second argument. The text set beforehand shows whether a code
    // was matched: 5 replaces it, while 11 and -1 leave "untouched" standing.
    QString message = QStringLiteral("untouched");
    window->GetSuitableMSG(GetParam().code, message);
    EXPECT_EQ(message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusMessages,
    testing::Values(MessageCase{0, "Successfully Initialing"}, MessageCase{1, "Absence Lock"},
                    MessageCase{2, "Error in User Key"}, MessageCase{3, "Lock Change"},
                    MessageCase{4, "Error in Writing"}, MessageCase{5, "Error in Network Init"},
                    MessageCase{6, "Error in Send Recieve"}, MessageCase{7, "Error in Login Permission"},
                    MessageCase{8, "Error in ActiveX Listening"}, MessageCase{9, "Error Invalid Data"},
                    MessageCase{10, "Error Invalid Lock"}, MessageCase{11, "untouched"},
                    MessageCase{-1, "untouched"}, MessageCase{-32768, "untouched"}));

TEST_F(Window, ErrorBoxIsTheStandardStopBox)
{
    // With no reporter set, the failure goes to a real message box, which the timer below can
    // find.
    gui::Application::instance()->setFailureReporter({});
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Queued before the clicks because the modal box runs its own event loop inside
    // click("SET_TIMER"), and that loop fires the timer. If an event loop ran earlier, the timer
    // would find no box and the assertion in it would fail.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out while the box is open, because the checks run after it has closed.
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        // Ends the modal loop; until then click("SET_TIMER") does not return.
        box->accept();
    });
    // TIMER and SET_TIMER belong to the last step, so the earlier ones have to be clicked first.
    showPage("TabSheet1");
    click("INITIALIZE");
    click("GET_ERR");
    click("SET_USER_KEY");
    click("SHOW_INFO");
    click("GET_ERR2");
    find<QLineEdit>("TIMER")->setText(QStringLiteral("x"));
    click("SET_TIMER");
    EXPECT_EQ(title, "Yelk Sarnet");
    EXPECT_EQ(text, "'x' is not a valid integer value.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_TRUE(window->isVisible());
}

struct FullStopCase
{
    const char* message;
    const char* shown;
};

// The quotes keep the trailing space of "Blank " and the empty message visible in a failure
// report.
void PrintTo(const FullStopCase& c, std::ostream* out)
{
    *out << '"' << c.message << '"';
}

class FullStop : public testing::TestWithParam<FullStopCase>
{
};

// The last character decides by its code. '.' is 0x2E, so '7' (0x37) and 'e' (0x65) get a full
// stop, while ' ' (0x20), '!' (0x21), ')' (0x29), '-' (0x2D) and '.' itself do not. An empty
// message has no last character and stays empty.
TEST_P(FullStop, AppendedOnlyAfterCharactersThatSortAfterIt)
{
    EXPECT_EQ(gui::withFullStop(QString::fromUtf8(GetParam().message)), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Rule, FullStop,
                         testing::Values(FullStopCase{"Lock gone", "Lock gone."},
                                         FullStopCase{"Done.", "Done."}, FullStopCase{"Careful!", "Careful!"},
                                         FullStopCase{"Blank ", "Blank "}, FullStopCase{"(x)", "(x)"},
                                         FullStopCase{"a-", "a-"}, FullStopCase{"7", "7."},
                                         FullStopCase{"", ""}));

TEST(Startup, MissingComponentGivesTheLastResortBoxAndNoWindow)
{
    com::apartment::initialize();
    // With no directory to search, the component cannot be found, which is the failure this test
    // needs.
    com::ComponentRegistry::instance().setSearchDirectories({});
    std::vector<gui::FailureBox> boxes;
    gui::Application::instance()->setFailureReporter(
        [&](const gui::FailureBox& box) { boxes.push_back(box); });
    const auto window = createMainWindow();
    // The reporter refers to the local vector, so it must go before the test ends. The checks come
    // after this clean-up, so a failed assertion cannot skip it.
    gui::Application::instance()->setFailureReporter({});
    com::apartment::uninitialize();

    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, gui::FailureBox::Kind::LastResort);
    EXPECT_EQ(boxes[0].title, "Application Error");
    EXPECT_TRUE(boxes[0].text.contains("Class not registered")) << boxes[0].text.toStdString();
    // The text must also carry the class id, which tells the reader which component is absent.
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(lockcomp::yelkClassId.toString())));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->objectName() == "YELK_SARNET"; }));
}

} // namespace

namespace {

TEST_F(Window, EveryInputControlHasAnAccessibleName)
{
    // Collected rather than checked one by one, so a single failure lists each offending control.
    std::vector<std::string> unnamed;
    for (QWidget* control : window->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)) &&
            !control->objectName().isEmpty() && control->accessibleName().isEmpty())
            unnamed.push_back(control->objectName().toStdString());
    EXPECT_EQ(unnamed, std::vector<std::string>{});
    EXPECT_EQ(find("USER_KEY")->accessibleName(), "UserKey");
    EXPECT_EQ(find("txtServerIP")->accessibleName(), "Set Server IP");
    EXPECT_EQ(find("ERR_NBR")->accessibleName(), "ERR_NBR");
}

// A screen reader names a box inside another after the outer box unless the inner has a name.
TEST_F(Window, EveryGroupBoxIsAnnouncedByItsOwnTitle)
{
    const auto groupBoxes = window->findChildren<QGroupBox*>();
    // Without a box the loop below would check nothing and still pass.
    ASSERT_FALSE(groupBoxes.isEmpty());
    std::vector<std::string> misnamed;
    for (QGroupBox* box : groupBoxes) {
        QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(announced, nullptr) << box->objectName().toStdString();
        if (announced->text(QAccessible::Name) != box->title())
            misnamed.push_back(box->objectName().toStdString() + ": " +
                               announced->text(QAccessible::Name).toStdString());
    }
    EXPECT_EQ(misnamed, std::vector<std::string>{});
    // The loop compares a box only with its own title, so an empty title would match an empty
    // name. This pins one real text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(find("GroupBox2"))->text(QAccessible::Name).toStdString(),
              "Now you can set and get lock data");
}

// The key boxes start with the built-in keys: the console reads no settings file, whichever name
// one is given.
class KeyBoxes : public ConsoleFixture
{
protected:
    void SetUp() override
    {
        // A null array means the variable was not set, which differs from set but empty; TearDown
        // relies on that.
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // QFile creates the file but not its folder.
        QDir(m_config.path()).mkpath(QStringLiteral("yelk-sarnet"));
        for (const char* name : {"console.conf", "console.ini"}) {
            QFile file(m_config.filePath(QStringLiteral("yelk-sarnet/") + QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // These values differ from the built-in keys, so a console that read either file would
            // show 0123 in a key box.
            file.write("[DefaultKeys]\nClassicUserKey=0123\nOmbrixUserKey=0123\nOmbrixSafeKey1=0123\n"
                       "OmbrixSafeKey2=0123\n");
        }
        // Last, because the window is to be created with the variable and both files in place.
        ConsoleFixture::SetUp();
    }
    void TearDown() override
    {
        // The fixture is taken down while the variable still points to the test's folder; only
        // then is the old value restored.
        ConsoleFixture::TearDown();
        m_previous.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", m_previous);
    }

private:
    // Deletes the folder and its files when the fixture object is destroyed, which is after
    // TearDown.
    QTemporaryDir m_config;
    QByteArray m_previous;
};

TEST_F(KeyBoxes, StartWithTheBuiltInKeysWhateverASettingsFileSays)
{
    // Seven boxes share four keys: USER_KEY, USER_KEY_HID and USER_KEY_NET show one, txtUserkey
    // and txtUserKeyNet another, and the two safe key boxes one each.
    const std::pair<const char*, const char*> expected[] = {
        {"USER_KEY", "5A3C96E1B7D04F28"},      {"USER_KEY_HID", "5A3C96E1B7D04F28"},
        {"USER_KEY_NET", "5A3C96E1B7D04F28"},  {"txtUserkey", "7C41E09B2D5A38F6"},
        {"txtUserKeyNet", "7C41E09B2D5A38F6"}, {"txtSafekey1", "C3A58E172B9D40F6"},
        {"txtSafekey2", "94E2B07D5C1A36F8"}};
    for (const auto& [box, key] : expected)
        EXPECT_EQ(textOf(box), key) << box;
}

} // namespace

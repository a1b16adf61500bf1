#pragma once

#include "Startup.h"
#include "Unit1.h"
#include "com/ComponentRegistry.h"
#include "gui/Application.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace yelk::test {

// Drives the real console window as an operator does, finding controls by their design names.
// Failure boxes are recorded in boxes instead of being shown.
class ConsoleDriver : public testing::Test
{
protected:
    // Component use is initialised and boxes recorded; the subclass creates the window.
    void SetUp() override
    {
        com::apartment::initialize();
        gui::Application::instance()->setFailureReporter(
            [this](const gui::FailureBox& box) { boxes.push_back(box); });
    }

    void TearDown() override
    {
        window.reset();
        gui::Application::instance()->setFailureReporter({});
        com::apartment::uninitialize();
    }

    // A new window, and with it new component instances, as when the console is started again.
    void openWindow()
    {
        window.reset();
        window = anotherConsole();
        ASSERT_TRUE(window);
    }
    // A window of its own, as a second console running beside the first.
    static std::unique_ptr<TYELK_SARNET> anotherConsole()
    {
        auto console = createMainWindow();
        EXPECT_TRUE(console);
        if (console)
            console->show();
        return console;
    }

    template <class Control = QWidget> Control* find(const char* name) const
    {
        auto* control = window->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // A click as the operator makes it: a disabled button ignores it.
    void click(const char* name) const { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    void clickAll(std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            click(name);
    }
    void type(const char* box, const QString& text) const { find<QLineEdit>(box)->setText(text); }
    QString textOf(const char* name) const
    {
        if (auto* box = qobject_cast<QLineEdit*>(find(name)))
            return box->text();
        return find<QLabel>(name)->text();
    }
    bool enabled(const char* name) const { return find(name)->isEnabled(); }
    void showPage(const char* page) const { window->PageControl1->setCurrentWidget(find(page)); }
    // Picks an item as the user does from the open list: the selection changes and the list
    // reports the pick.
    void pick(const char* list, int index) const
    {
        auto* combo = find<QComboBox>(list);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // The names among names whose enabled state is not expected.
    std::vector<std::string> notInState(const std::vector<const char*>& names, bool expected) const
    {
        std::vector<std::string> wrong;
        for (const char* name : names)
            if (enabled(name) != expected)
                wrong.emplace_back(name);
        return wrong;
    }

    std::unique_ptr<TYELK_SARNET> window;
    std::vector<gui::FailureBox> boxes;
};

} // namespace yelk::test

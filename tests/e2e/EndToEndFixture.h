#pragma once

#include "TempStore.h"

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

#include <memory>
#include <vector>

namespace yelk::test {

// The real console window with the real lock components, loaded from the build's plug-in
// folder, over a fresh default lock store.
class EndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        com::apartment::initialize();
        com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
        gui::Application::instance()->setFailureReporter(
            [this](const gui::FailureBox& box) { boxes.push_back(box); });
        openWindow();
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
    // Runs steps with the helpers acting on console instead of the test's window.
    template <class Steps> void inConsole(std::unique_ptr<TYELK_SARNET>& console, Steps&& steps)
    {
        std::swap(window, console);
        steps();
        std::swap(window, console);
    }

    template <class Control = QWidget> Control* find(const char* name) const
    {
        auto* control = window->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void click(const char* name) const { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    void type(const char* box, const QString& text) const { find<QLineEdit>(box)->setText(text); }
    QString textOf(const char* name) const
    {
        if (auto* box = qobject_cast<QLineEdit*>(find(name)))
            return box->text();
        return find<QLabel>(name)->text();
    }
    bool enabled(const char* name) const { return find(name)->isEnabled(); }
    void showPage(const char* page) const { window->PageControl1->setCurrentWidget(find(page)); }
    void clickAll(std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            click(name);
    }
    // Picks an item as the user does from the open list.
    void pick(const char* list, int index) const
    {
        auto* combo = find<QComboBox>(list);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    TempStore store;
    std::unique_ptr<TYELK_SARNET> window;
    std::vector<gui::FailureBox> boxes;
};

} // namespace yelk::test

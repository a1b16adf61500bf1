#pragma once

#include "ScriptedOmbrix.h"
#include "ScriptedYelk.h"
#include "Startup.h"
#include "Unit1.h"
#include "com/ComponentRegistry.h"
#include "gui/Application.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace yelk::test {

// The real console window over scripted lock components, with failure boxes recorded
// instead of shown.
class ConsoleFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        com::apartment::initialize();
        com::ComponentRegistry::instance().setSearchDirectories({});
        m_registration = std::make_unique<ScriptedYelkRegistration>();
        m_ombrixRegistration = std::make_unique<ScriptedOmbrixRegistration>();
        gui::Application::instance()->setFailureReporter(
            [this](const gui::FailureBox& box) { boxes.push_back(box); });
        window = createMainWindow();
        ASSERT_TRUE(window);
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        m_registration.reset();
        m_ombrixRegistration.reset();
        gui::Application::instance()->setFailureReporter({});
        com::apartment::uninitialize();
    }

    ScriptedYelk& yelk() const { return m_registration->yelk(); }
    ScriptedOmbrix& ombrix() const { return m_ombrixRegistration->ombrix(); }

    template <class Control = QWidget> Control* find(const char* name) const
    {
        auto* control = window->findChild<Control*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // A click as the operator makes it: a disabled button ignores it.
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

private:
    std::unique_ptr<ScriptedYelkRegistration> m_registration;
    std::unique_ptr<ScriptedOmbrixRegistration> m_ombrixRegistration;
};

} // namespace yelk::test

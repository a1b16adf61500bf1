/*
 * Gives each console test a window over scripted components, which must be registered before the
 * window opens. The driver is torn down while both registrations still exist, and only then are
 * they dropped. The references from yelk() and ombrix() are therefore usable only between SetUp
 * and TearDown.
 */
#pragma once

#include "ConsoleDriver.h"
#include "ScriptedOmbrix.h"
#include "ScriptedYelk.h"

#include <memory>

namespace yelk::test {

// The real console window over scripted lock components.
class ConsoleFixture : public ConsoleDriver
{
protected:
    void SetUp() override
    {
        ConsoleDriver::SetUp();
        com::ComponentRegistry::instance().setSearchDirectories({});
        m_yelkRegistration = std::make_unique<ScriptedYelkRegistration>();
        m_ombrixRegistration = std::make_unique<ScriptedOmbrixRegistration>();
        openWindow();
    }

    void TearDown() override
    {
        ConsoleDriver::TearDown();
        m_yelkRegistration.reset();
        m_ombrixRegistration.reset();
    }

    ScriptedYelk& yelk() const { return m_yelkRegistration->yelk(); }
    ScriptedOmbrix& ombrix() const { return m_ombrixRegistration->ombrix(); }

private:
    std::unique_ptr<ScriptedYelkRegistration> m_yelkRegistration;
    std::unique_ptr<ScriptedOmbrixRegistration> m_ombrixRegistration;
};

} // namespace yelk::test

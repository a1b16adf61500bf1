#pragma once

#include "ConsoleDriver.h"
#include "TempStore.h"

#include <memory>

namespace yelk::test {

// The real console window with the real lock components, loaded from the build's plug-in
// folder, over a fresh default lock store.
class EndToEnd : public ConsoleDriver
{
protected:
    void SetUp() override
    {
        ConsoleDriver::SetUp();
        com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
        openWindow();
    }

    // Runs steps with the helpers acting on console instead of the test's window.
    template <class Steps> void inConsole(std::unique_ptr<TYELK_SARNET>& console, Steps&& steps)
    {
        std::swap(window, console);
        steps();
        std::swap(window, console);
    }

    TempStore store;
};

} // namespace yelk::test

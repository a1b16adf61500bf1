/*
 * Brackets the application's life with component setup and teardown, and turns an exception while
 * the window is built into a message and a null pointer.
 */
#include "Startup.h"

#include "Unit1.h"
#include "com/ComponentRegistry.h"
#include "gui/Application.h"

using namespace yelk;

std::unique_ptr<TYELK_SARNET> createMainWindow()
{
    try {
        return std::make_unique<TYELK_SARNET>();
    } catch (const std::exception& failure) {
        gui::Application::instance()->showStartupFailure(failure);
        return nullptr;
    }
}

int runConsole(int argc, char** argv)
{
    const bool componentsReady = com::succeeded(com::apartment::initialize());
    // Stays 1 when no window is returned.
    int exitCode = 1;
    {
        // This scope destroys the window, then the application, before the apartment is closed.
        gui::Application application(argc, argv);
        com::ComponentRegistry::instance().setSearchDirectories(com::defaultComponentDirectories());
        if (auto window = createMainWindow()) {
            window->show();
            exitCode = application.exec();
        }
    }
    // Balances a successful initialize only.
    if (componentsReady)
        com::apartment::uninitialize();
    return exitCode;
}

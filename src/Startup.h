#pragma once

#include <memory>

class TYELK_SARNET;

// Creates the main window with its controls and lock components. When a component cannot be
// created, the failure goes to the last-resort "Application Error" box and no window is returned.
std::unique_ptr<TYELK_SARNET> createMainWindow();

// The console from start to exit: prepares component use, opens the window on its third page,
// runs the event loop and releases everything when the window closes. Returns the exit code.
int runConsole(int argc, char** argv);

// yelk-bench-window console|bare [--census]: one whole process of the start-up benchmark. It opens
// the console's main window the way the console starts (component use prepared, the console's
// application object, the window created with its components), or a bare Qt window with the same
// controls, and writes "painted" to standard output once the window's first paint has been done,
// then "peak <bytes>", its peak resident memory so far; then it quits. With --census it prints the
// window's controls instead and shows nothing.

#include "BareWindow.h"
#include "ControlCensus.h"
#include "ProcessStatus.h"
#include "Startup.h"
#include "Unit1.h"
#include "com/ComponentRegistry.h"
#include "gui/Application.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

void writeLine(const std::string& line)
{
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line.data(), line.size());
}

// This process's own peak, which its parent cannot learn from its resource usage: a process started
// by posix_spawn shares its parent's memory until it runs its program, so the peak the kernel
// reports for it counts the parent's too.
void writePeak()
{
    try {
        writeLine("peak " + std::to_string(yelk::bench::processStatusBytes("self", "VmHWM")) + "\n");
    } catch (const std::exception&) {
        // No peak line: the benchmark says it is missing.
    }
}

// Reports the first paint once the paint pass that delivered it, and its flush, are over.
class FirstPaintReporter : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                writeLine("painted\n");
                writePeak();
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

int showUntilPainted(QWidget& window, bool census)
{
    if (census) {
        std::fputs(yelk::bench::controlCensus(window).toUtf8().constData(), stdout);
        return 0;
    }
    FirstPaintReporter reporter;
    qApp->installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}

int runConsole(int& argc, char** argv, bool census)
{
    using namespace yelk;
    const bool componentsReady = com::succeeded(com::apartment::initialize());
    int exitCode = 1;
    {
        gui::Application application(argc, argv);
        com::ComponentRegistry::instance().setSearchDirectories(com::defaultComponentDirectories());
        if (auto window = createMainWindow())
            exitCode = showUntilPainted(*window, census);
    }
    if (componentsReady)
        com::apartment::uninitialize();
    return exitCode;
}

int runBare(int& argc, char** argv, bool census)
{
    QApplication application(argc, argv);
    yelk::bench::BareWindow window;
    return showUntilPainted(window, census);
}

} // namespace

int main(int argc, char** argv)
{
    const bool census = argc > 2 && std::strcmp(argv[2], "--census") == 0;
    if (argc > 1 && std::strcmp(argv[1], "console") == 0)
        return runConsole(argc, argv, census);
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0)
        return runBare(argc, argv, census);
    std::fputs("usage: yelk-bench-window console|bare [--census]\n", stderr);
    return 2;
}

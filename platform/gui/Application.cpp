/*
 * Shows failures to the user so that they do not escape from event delivery. notify wraps the
 * delivery of an event and hands a caught exception to showCurrentFailure, while
 * showStartupFailure reports one that its caller passes in. Both build a FailureBox and end in
 * show, which picks the reporter or the modal box.
 */
#include "gui/Application.h"

#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace yelk::gui {

namespace {
// Rethrowing recovers the exception's type; an object not derived from std::exception has no
// message to read and gets a fixed text.
QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

// typeid sees the object's dynamic type, so a failure passed as std::exception still gives its
// real class. __cxa_demangle allocates its result with malloc, hence std::free as the deleter;
// when it fails, the mangled name is used.
QString typeName(const std::exception& failure)
{
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 ? demangled.get() : typeid(failure).name());
}
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Yelk Sarnet"));
}

Application* Application::instance()
{
    // The cast is unchecked: it holds only while the process's application object is an
    // Application.
    return static_cast<Application*>(QCoreApplication::instance());
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentFailure();
        return false;
    }
}

void Application::showCurrentFailure()
{
    // Outside a catch block std::current_exception is null, and a null pointer must not be
    // rethrown.
    show({FailureBox::Kind::Error, title(), withFullStop(failureText(std::current_exception()))});
}

void Application::showStartupFailure(const std::exception& failure)
{
    const QString module = QFileInfo(applicationFilePath()).fileName();
    // The three-argument arg fills the markers in one pass, so a "%1" inside the failure's own
    // message stays as written.
    const FailureBox box{FailureBox::Kind::LastResort, QStringLiteral("Application Error"),
                         QStringLiteral("Exception %1 in module %2.\n%3")
                             .arg(typeName(failure), module, withFullStop(QString::fromUtf8(failure.what())))};
    // Also on standard error, for whoever started the console from a terminal or a script.
    qCritical().noquote() << box.title + QStringLiteral(": ") + box.text;
    show(box);
}

void Application::setFailureReporter(FailureReporter reporter)
{
    m_reporter = std::move(reporter);
}

QString Application::title() const
{
    return applicationName();
}

void Application::show(const FailureBox& box)
{
    if (m_reporter) {
        m_reporter(box);
        return;
    }
    QMessageBox message(QMessageBox::Critical, box.title, box.text, QMessageBox::Ok);
    // Runs a nested event loop until the box is dismissed, so other events are still delivered
    // through notify meanwhile.
    message.exec();
}

QString withFullStop(QString message)
{
    // Compares by character order: a message ending in '.', '!' or ')' stays as it is, while one
    // ending in a letter, a digit or '?' gets the stop.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        message += QLatin1Char('.');
    return message;
}

} // namespace yelk::gui

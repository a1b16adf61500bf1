#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace yelk::gui {

// One failure box: its title and text, and whether it is the last-resort box of a failed start.
struct FailureBox
{
    enum class Kind
    {
        Error,
        LastResort
    };
    Kind kind = Kind::Error;
    QString title;
    QString text;
};

// Where failure boxes go: the standard modal box by default, a recorder in tests.
using FailureReporter = std::function<void(const FailureBox&)>;

// The console's application object. A failure that escapes an event handler ends only that
// handler: it is shown in the error box (stop icon, OK, the application's title) and the window
// stays usable.
class Application : public QApplication
{
public:
    Application(int& argc, char** argv);

    static Application* instance();

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the failure being handled (call from a catch block) in the error box.
    void showCurrentFailure();
    // Shows the failure that stopped start-up in the last-resort box titled "Application Error".
    void showStartupFailure(const std::exception& failure);

    // Replaces the standard box; an empty reporter restores it.
    void setFailureReporter(FailureReporter reporter);

    QString title() const;

private:
    void show(const FailureBox& box);

    FailureReporter m_reporter;
};

// The text of a failure message as the box shows it: a full stop is appended when the last
// character sorts after the full stop.
QString withFullStop(QString message);

// Wraps an event handler so that a failure inside it goes to the application's error box.
template <class Handler> auto guarded(Handler handler)
{
    return [handler](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (...) {
            Application::instance()->showCurrentFailure();
        }
    };
}

} // namespace yelk::gui

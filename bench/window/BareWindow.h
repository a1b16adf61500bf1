#pragma once

#include <QWidget>

namespace yelk::bench {

// The start-up baseline: a plain Qt window with the console window's number and kinds of controls,
// in the same pages and group boxes, and two plain painted widgets where the console hosts its lock
// components. It does nothing else: no components, no handlers, no settings.
class BareWindow : public QWidget
{
public:
    BareWindow();
};

} // namespace yelk::bench

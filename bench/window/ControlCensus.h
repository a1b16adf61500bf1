#pragma once

#include <QString>

class QWidget;

namespace yelk::bench {

// The design controls of a tabbed window, container by container: for each page and each group
// box in it, depth first, how many buttons, edit boxes, labels, drop-down lists, group boxes and
// other widgets (the places components draw in) it holds directly. Two windows with the same
// census have the same number and kinds of controls in the same nesting.
QString controlCensus(const QWidget& window);

} // namespace yelk::bench

/*
 * Builds a window of plain Qt controls from a table of counts, one entry per tab page. The
 * constructor hands each entry to fill, which creates the controls, lets a Flow lay them out, and
 * calls itself for nested group boxes. Sizes travel upwards: an inner box is filled first, and its
 * extent then decides its place in the outer one.
 */
#include "BareWindow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace yelk::bench {

namespace {

// What one page or group box holds directly; the console window's controls, container by container.
struct Controls
{
    int buttons = 0;
    int edits = 0;
    int labels = 0;
    int lists = 0;
    int places = 0;
    std::vector<Controls> groups{};
};

// The window benchmarks compare the census output of this window and the console and fail when
// they differ, so these counts must follow the console's controls. Counts left out are zero, and
// named ones must keep the order of the struct's members.
const Controls pages[] = {
    {.groups = {{.buttons = 5, .edits = 3, .labels = 9, .groups = {{.buttons = 11, .edits = 7}}}}},
    {.groups = {{.buttons = 2,
                 .edits = 2,
                 .labels = 6,
                 .groups = {{.buttons = 2, .edits = 1, .labels = 1}, {.buttons = 11, .edits = 7}}}}},
    {.buttons = 6, .edits = 11, .labels = 11, .places = 1, .groups = {{.buttons = 10}}},
    {.buttons = 2,
     .edits = 3,
     .labels = 4,
     .groups = {{.buttons = 2, .labels = 1},
                {.edits = 1, .lists = 1},
                {.buttons = 1, .edits = 1, .lists = 1}}},
    {.buttons = 2,
     .edits = 2,
     .labels = 3,
     .places = 1,
     .groups = {{.edits = 1, .lists = 1}, {.buttons = 1, .edits = 1, .lists = 1}}},
};
constexpr int shownPage = 2; // the console opens on its third page

// Where a component would draw itself: a plain painted rectangle.
class Place : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The temporary painter is destroyed at the end of the statement, which ends the painting
    // before the event returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::darkGray); }
};

// Places controls in rows of four cells, top to bottom, the group boxes below them.
class Flow
{
public:
    explicit Flow(QWidget* container) : m_container(container) {}

    template <class Control> Control* add(Control* control)
    {
        // The sixth control has m_count 5, so column 1 and row 1: x = 8 + 111 = 119, y = 20 + 31 =
        // 51.
        control->setGeometry(margin + (m_count % columns) * (width + gap),
                             top + (m_count / columns) * (height + gap), width, height);
        ++m_count;
        return control;
    }

    // Below the cells; the group's size once filled.
    QSize placeGroup(QGroupBox* group, const QSize& size)
    {
        // The first group starts under the last row of cells, later ones under the group before.
        // Every cell must therefore be added before the first group, as add does not look at
        // m_bottom.
        const int y = std::max(m_bottom, top + rows() * (height + gap));
        group->setGeometry(margin, y, size.width(), size.height());
        m_bottom = y + size.height() + gap;
        return size;
    }

    QSize extent() const
    {
        // For 17 cells, five rows end at 175. A group of 18 cells inside is 175 + 8 = 183 high and
        // moves m_bottom to 175 + 183 + 6 = 364, so the height is 372. The width is that of four
        // columns even when fewer are used.
        const int cellsBottom = top + rows() * (height + gap);
        return {2 * margin + columns * (width + gap), std::max(m_bottom, cellsBottom) + margin};
    }

private:
    static constexpr int columns = 4, width = 105, height = 25, gap = 6, margin = 8, top = 20;
    // Rounds up, so a row begun counts as whole: 5 controls take 2 rows, none take 0.
    int rows() const { return (m_count + columns - 1) / columns; }

    QWidget* m_container;
    int m_count = 0;
    int m_bottom = 0;
};

QSize fill(QWidget* container, const Controls& controls)
{
    Flow flow(container);
    for (int i = 0; i < controls.labels; ++i)
        flow.add(new QLabel(QStringLiteral("Label"), container));
    for (int i = 0; i < controls.buttons; ++i)
        flow.add(new QPushButton(QStringLiteral("Button"), container));
    for (int i = 0; i < controls.edits; ++i)
        flow.add(new QLineEdit(container));
    for (int i = 0; i < controls.lists; ++i)
        flow.add(new QComboBox(container));
    for (int i = 0; i < controls.places; ++i)
        flow.add(new Place(container));
    // Groups come after all the cells, as Flow requires. The container is the parent of everything
    // made here and deletes it.
    for (const Controls& inner : controls.groups) {
        auto* group = new QGroupBox(QStringLiteral("Group"), container);
        flow.placeGroup(group, fill(group, inner));
    }
    return flow.extent();
}

} // namespace

BareWindow::BareWindow()
{
    resize(536, 619);
    auto* tabs = new QTabWidget(this);
    tabs->setGeometry(16, 13, 513, 593);
    for (const Controls& controls : pages) {
        // Made without a parent; addTab gives it to the tab widget, which also sets its size, so
        // fill's result is not needed.
        auto* page = new QWidget;
        fill(page, controls);
        tabs->addTab(page, QStringLiteral("Page"));
    }
    // Selected once the pages exist, because an index without a page would have no effect.
    tabs->setCurrentIndex(shownPage);
}

} // namespace yelk::bench

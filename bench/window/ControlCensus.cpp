#include "ControlCensus.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <map>

namespace yelk::bench {

namespace {

QString kindOf(const QWidget* control)
{
    if (qobject_cast<const QPushButton*>(control))
        return QStringLiteral("button");
    if (qobject_cast<const QLineEdit*>(control))
        return QStringLiteral("edit");
    if (qobject_cast<const QComboBox*>(control))
        return QStringLiteral("list");
    if (qobject_cast<const QLabel*>(control))
        return QStringLiteral("label");
    if (qobject_cast<const QGroupBox*>(control))
        return QStringLiteral("group");
    return QStringLiteral("other");
}

void describe(const QWidget& container, const QString& path, QString& census)
{
    std::map<QString, int> counts;
    int groups = 0;
    QString nested;
    for (const QWidget* control : container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString kind = kindOf(control);
        ++counts[kind];
        if (kind == QLatin1String("group"))
            describe(*control, path + QStringLiteral("/group") + QString::number(++groups), nested);
    }
    census += path + QLatin1Char(':');
    for (const auto& [kind, count] : counts)
        census += QLatin1Char(' ') + kind + QLatin1Char('=') + QString::number(count);
    census += QLatin1Char('\n') + nested;
}

} // namespace

QString controlCensus(const QWidget& window)
{
    QString census;
    const auto* pages = window.findChild<const QTabWidget*>();
    if (!pages)
        return census;
    for (int index = 0; index < pages->count(); ++index)
        describe(*pages->widget(index), QStringLiteral("page") + QString::number(index + 1), census);
    return census;
}

} // namespace yelk::bench

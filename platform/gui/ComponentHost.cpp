/*
 * Lets a hosted component draw into an off-screen image, which paintEvent then copies onto the
 * widget. The component is asked for IDrawable once, at construction.
 */
#include "gui/ComponentHost.h"

#include <QImage>
#include <QPainter>

namespace yelk::gui {

// m_drawable is initialised from m_component, so m_component must stay declared first in the
// class.
ComponentHost::ComponentHost(com::ComPtr<com::IComponent> component, QWidget* parent)
    : QWidget(parent), m_component(std::move(component)), m_drawable(m_component.as<com::IDrawable>())
{
}

void ComponentHost::paintEvent(QPaintEvent*)
{
    if (!m_drawable)
        return;
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const com::DrawSurface surface{reinterpret_cast<std::uint32_t*>(image.bits()), image.width(),
                                   image.height(), static_cast<int>(image.bytesPerLine())};
    if (com::failed(m_drawable->draw(surface)))
        return;
    // A 100 by 50 widget at ratio 2 is drawn as 200 by 100 pixels; the ratio makes Qt paint them
    // over 100 by 50 units.
    image.setDevicePixelRatio(ratio);
    QPainter(this).drawImage(0, 0, image);
}

} // namespace yelk::gui

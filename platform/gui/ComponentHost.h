#pragma once

#include "com/ComPtr.h"

#include <QWidget>

namespace yelk::gui {

// The window-side place of a hosted component: a widget that hands its rectangle to the component
// to draw in. A component without drawing leaves the rectangle to the window's background.
class ComponentHost : public QWidget
{
public:
    ComponentHost(com::ComPtr<com::IComponent> component, QWidget* parent);

    const com::ComPtr<com::IComponent>& component() const { return m_component; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    com::ComPtr<com::IComponent> m_component;
    com::ComPtr<com::IDrawable> m_drawable;
};

} // namespace yelk::gui

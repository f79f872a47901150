#include "service/Slider.h"

#include <QKeyEvent>

#include <algorithm>

namespace ketrel
{

Slider::Slider(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    // Keyboard use needs focus; QScrollBar takes none by default.
    setFocusPolicy(Qt::StrongFocus);
    m_reported = value();
    connect(this, &QAbstractSlider::valueChanged, this, [this] { positionChanged(); });
}

void Slider::setPosition(int position)
{
    apply(position, minimum(), maximum());
}

void Slider::setMin(int min)
{
    setParams(position(), min, maximum());
}

void Slider::setMax(int max)
{
    setParams(position(), minimum(), max);
}

void Slider::setLimits(int min, int max)
{
    setParams(position(), min, max);
}

void Slider::setParams(int position, int min, int max)
{
    if (max < min || max < 0)
        throw SliderRangeError();
    apply(position, min, max);
}

void Slider::apply(int position, int min, int max)
{
    // QScrollBar may move the value twice here (clamped by the range, then set); only the end
    // state is reported.
    m_applying = true;
    QScrollBar::setRange(min, max);
    QScrollBar::setValue(std::clamp(position, min, max));
    m_applying = false;
    positionChanged();
}

void Slider::positionChanged()
{
    if (m_applying)
        return;
    const int now = value();
    // valueChanged can also come when only the drag position differed; that is no change.
    if (now == m_reported)
        return;
    m_reported = now;
    if (m_onChange)
        m_onChange();
}

void Slider::keyPressEvent(QKeyEvent* event)
{
    // QScrollBar inverts its controls, so Right would move a horizontal bar towards the minimum.
    // As on a desktop scroll bar: Right and Down step towards the maximum, PageUp pages towards
    // the minimum.
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        action = SliderSingleStepSub;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        action = SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        action = SliderToMaximum;
        break;
    default:
        QScrollBar::keyPressEvent(event);
        return;
    }
    triggerAction(action);
    event->accept();
}

} // namespace ketrel

#pragma once

#include <QScrollBar>

#include <functional>
#include <stdexcept>

namespace ketrel
{

// A range the slider refuses; the handler's guard shows the text.
class SliderRangeError : public std::runtime_error
{
public:
    SliderRangeError() : std::runtime_error("Scrollbar property out of range") {}
};

// A horizontal scroll bar used as a slider, with the range rules the window's handlers rely on:
// a maximum below the minimum or below zero, or a minimum above the maximum, is refused with
// SliderRangeError and changes nothing (QScrollBar would silently move the other bound). The
// position is always clamped into the range.
//
// The change handler runs exactly once for every change of the position, whether the user made it
// (drag, arrows, page clicks, keys, wheel) or the program did, and never when the position stayed.
// A range change that moves the position reports once, with the final position. The handler must
// not throw: the window installs it through its error guard.
//
// The checked setters have names of their own: QAbstractSlider's setMinimum, setMaximum and
// setRange are not virtual, so setters of those names here would be bypassed through a base pointer.
class Slider : public QScrollBar
{
    Q_OBJECT
public:
    using ChangeHandler = std::function<void()>;

    explicit Slider(QWidget* parent = nullptr);

    void setChangeHandler(ChangeHandler handler) { m_onChange = std::move(handler); }

    int position() const { return value(); }
    void setPosition(int position);
    void setMin(int min);
    void setMax(int max);
    void setLimits(int min, int max);
    // Position and range at once, checked together: a move to a range wholly beyond the current
    // one, which setMinimum or setMaximum alone would refuse.
    void setParams(int position, int min, int max);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void apply(int position, int min, int max);
    void positionChanged();

    ChangeHandler m_onChange;
    int m_reported = 0;
    bool m_applying = false;
};

} // namespace ketrel

#include "platform/AsyncTimer.h"

#include "platform/ErrorGuard.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace ketrel
{

namespace
{

class SteadyTimerClock : public TimerClock
{
public:
    SteadyTimerClock()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (onWake)
                onWake();
        });
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void wakeAfter(std::chrono::milliseconds delay) override { m_timer.start(delay); }
    void cancelWake() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<TimerClock> makeSteadyTimerClock()
{
    return std::make_unique<SteadyTimerClock>();
}

AsyncTimer::AsyncTimer(QObject* parent) : AsyncTimer(makeSteadyTimerClock(), parent) {}

AsyncTimer::AsyncTimer(std::unique_ptr<TimerClock> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock))
{
    // Single shot, re-armed only after the handler returned: a handler that spins an event loop can
    // never be entered a second time, and no events pile up behind a slow one.
    m_clock->onWake = [this] { fire(); };
}

AsyncTimer::~AsyncTimer() = default;

std::chrono::milliseconds AsyncTimer::interval() const
{
    return m_interval;
}

bool AsyncTimer::isEnabled() const
{
    return m_enabled;
}

void AsyncTimer::setOnTimer(std::function<void()> handler)
{
    m_handler = std::move(handler);
}

AsyncTimer::TimePoint AsyncTimer::due() const
{
    return m_countFrom + m_interval;
}

void AsyncTimer::setInterval(std::chrono::milliseconds interval)
{
    interval = std::max(interval, std::chrono::milliseconds::zero());
    if (interval == m_interval)
        return;
    m_interval = interval;
    arm();
}

void AsyncTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    const auto now = m_clock->now();
    if (!on) {
        m_heldAt = now;
        // A timeout not yet delivered is dropped with the stop.
        m_clock->cancelWake();
        return;
    }
    if (!m_started) {
        m_started = true;
        m_countFrom = now;
    } else if (!m_inHandler) {
        m_countFrom += now - m_heldAt;
    }
    arm();
}

void AsyncTimer::arm()
{
    // While the handler runs, fire() re-arms on its return.
    if (!m_enabled || m_inHandler)
        return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due() - m_clock->now());
    m_clock->wakeAfter(std::max(left, std::chrono::milliseconds::zero()));
}

void AsyncTimer::fire()
{
    if (!m_enabled)
        return;
    const auto fellDue = due();
    if (m_clock->now() < fellDue) {
        arm();
        return;
    }

    QPointer<AsyncTimer> alive(this);
    // A copy, so that the handler may replace itself.
    const std::function<void()> handler = m_handler;
    m_inHandler = true;
    runGuarded(handler);
    if (!alive)
        return;
    m_inHandler = false;

    const auto returned = m_clock->now();
    const auto nextDue = fellDue + m_interval;
    m_countFrom = returned > nextDue ? returned : fellDue;
    if (!m_enabled)
        m_heldAt = returned;
    arm();
}

} // namespace ketrel

#include "platform/AsyncTimer.h"

#include "platform/ErrorGuard.h"

#include <QPointer>
#include <QTimer>

namespace ketrel {

AsyncTimer::AsyncTimer(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    // Single shot, re-armed only after the handler returned: a handler that spins an event loop can
    // never be entered a second time, and no events pile up behind a slow one.
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &AsyncTimer::fire);
}

AsyncTimer::~AsyncTimer() = default;

std::uint16_t AsyncTimer::interval() const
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

AsyncTimer::Clock::time_point AsyncTimer::due() const
{
    return m_countFrom + std::chrono::milliseconds(m_interval);
}

void AsyncTimer::setInterval(std::uint16_t ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    arm();
}

void AsyncTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    const auto now = Clock::now();
    if (!on) {
        m_heldAt = now;
        // A timeout not yet delivered is dropped with the stop.
        m_timer->stop();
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
    const auto left = due() - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
    m_timer->start(ms.count() > 0 ? static_cast<int>(ms.count()) : 0);
}

void AsyncTimer::fire()
{
    if (!m_enabled)
        return;
    const auto fellDue = due();
    if (Clock::now() < fellDue) {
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

    const auto returned = Clock::now();
    const auto nextDue = fellDue + std::chrono::milliseconds(m_interval);
    m_countFrom = returned > nextDue ? returned : fellDue;
    if (!m_enabled)
        m_heldAt = returned;
    arm();
}

} // namespace ketrel

#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace ketrel
{

// Where a timer takes the time from and how it is woken. The program's is the steady clock with a
// precise single-shot QTimer; tests may use one they move by hand.
class TimerClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~TimerClock() = default;
    virtual TimePoint now() const = 0;
    // Calls onWake once, from the event loop, `delay` from now; replaces a wake-up not yet delivered.
    virtual void wakeAfter(std::chrono::milliseconds delay) = 0;
    // Drops a wake-up not yet delivered.
    virtual void cancelWake() = 0;

    std::function<void()> onWake;
};

// std::chrono::steady_clock and a single-shot QTimer (Qt::PreciseTimer) of the calling thread.
std::unique_ptr<TimerClock> makeSteadyTimerClock();

// A timer whose handler runs on the UI thread, never nested inside itself. The next event is due one
// interval after the previous one fell due, or one interval after the handler returned when the
// handler returned after that due time. Enabling an enabled timer or setting the interval it has
// changes nothing; disabling holds the countdown and drops an event not yet handled; enabling again
// resumes it, so an overdue event comes at once. The first enabling starts the count. A new interval
// counts from where the current countdown began, so shortening it may make the event due at once.
// The handler runs inside the error guard. Use it from the thread it lives in only.
class AsyncTimer : public QObject
{
    Q_OBJECT
public:
    explicit AsyncTimer(QObject* parent = nullptr);
    explicit AsyncTimer(std::unique_ptr<TimerClock> clock, QObject* parent = nullptr);
    ~AsyncTimer() override;

    // A negative interval counts as zero.
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const;
    void setEnabled(bool on);
    bool isEnabled() const;
    void setOnTimer(std::function<void()> handler);

private:
    using TimePoint = TimerClock::TimePoint;

    void fire();
    void arm();
    TimePoint due() const;

    std::unique_ptr<TimerClock> m_clock;
    std::function<void()> m_handler;
    std::chrono::milliseconds m_interval{1000};
    bool m_enabled = false;
    bool m_started = false;
    bool m_inHandler = false;
    // The countdown runs from m_countFrom; while disabled it stands still at m_heldAt.
    TimePoint m_countFrom{};
    TimePoint m_heldAt{};
};

} // namespace ketrel

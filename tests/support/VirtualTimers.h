#pragma once

#include "platform/AsyncTimer.h"
#include "platform/Clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ketrel::test
{

// Timer clocks on a VirtualClock: their wake-ups come only from run(), one at a time in order of
// their due times, each with the clock moved to it. A wake-up that falls due while a handler waits
// for a request is delivered after the request, where the real clock would deliver it inside the
// request's wait (and find the link busy).
class VirtualTimers
{
public:
    explicit VirtualTimers(VirtualClock& clock) : m_clock(clock) {}
    VirtualTimers(const VirtualTimers&) = delete;
    VirtualTimers& operator=(const VirtualTimers&) = delete;

    std::unique_ptr<TimerClock> make() { return std::make_unique<Wake>(*this); }

    // Delivers every wake-up due within `span`, then moves the clock to its end.
    void run(Clock::Duration span)
    {
        const Clock::TimePoint until = m_clock.now() + span;
        for (;;) {
            QCoreApplication::processEvents();
            Wake* next = nullptr;
            for (Wake* w : m_wakes)
                if (w->due && *w->due <= until && (!next || *w->due < *next->due))
                    next = w;
            if (!next)
                break;
            m_clock.sleepUntil(*next->due);
            next->due.reset();
            if (next->onWake)
                next->onWake();
        }
        m_clock.sleepUntil(until);
        QCoreApplication::processEvents();
    }

private:
    class Wake : public TimerClock
    {
    public:
        explicit Wake(VirtualTimers& owner) : m_owner(owner) { m_owner.m_wakes.push_back(this); }
        ~Wake() override
        {
            auto& wakes = m_owner.m_wakes;
            wakes.erase(std::remove(wakes.begin(), wakes.end(), this), wakes.end());
        }
        TimePoint now() const override { return m_owner.m_clock.now(); }
        void wakeAfter(std::chrono::milliseconds delay) override { due = now() + delay; }
        void cancelWake() override { due.reset(); }

        std::optional<TimePoint> due;

    private:
        VirtualTimers& m_owner;
    };

    VirtualClock& m_clock;
    std::vector<Wake*> m_wakes;
};

} // namespace ketrel::test

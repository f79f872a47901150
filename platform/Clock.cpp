/*
 * Supplies two clocks behind one interface: a real one on std::chrono::steady_clock, shared as a
 * single object through realClock(), and a virtual one whose time moves when it is told to.
 * Sleeping and spinning on the virtual clock move its time to the deadline and return without
 * waiting. Its time is guarded by a mutex.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <thread>

namespace ketrel
{

namespace
{

class RealClock : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    // A relative sleep, as the link has always slept: an absolute one may follow another clock
    // where the system's threads do (MinGW), and wake up early on this one.
    void sleepUntil(TimePoint deadline) override
    {
        const Duration left = deadline - now();
        if (left > Duration::zero())
            std::this_thread::sleep_for(left);
    }

    void spinUntil(TimePoint deadline) override
    {
        while (std::chrono::steady_clock::now() < deadline) {
        }
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                   const std::function<bool()>& done) override
    {
        return cv.wait_until(lock, deadline, done);
    }
};

} // namespace

Clock& realClock()
{
    static RealClock clock;
    return clock;
}

// Starting a day past the zero point leaves room to subtract up to 24 hours without going below
// it.
VirtualClock::VirtualClock() : m_now(TimePoint{} + std::chrono::hours(24)) {}

Clock::TimePoint VirtualClock::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void VirtualClock::advanceTo(TimePoint t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A deadline already past leaves the time as it is.
    m_now = std::max(m_now, t);
}

void VirtualClock::advance(Duration by)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += by;
}

void VirtualClock::sleepUntil(TimePoint deadline)
{
    advanceTo(deadline);
}

void VirtualClock::spinUntil(TimePoint deadline)
{
    advanceTo(deadline);
}

bool VirtualClock::waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint deadline,
                             const std::function<bool()>& done)
{
    if (done())
        return true;
    // The lock stays held and cv is not used; done() is asked again because it may depend on the
    // time.
    advanceTo(deadline);
    return done();
}

} // namespace ketrel

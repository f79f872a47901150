#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ketrel
{

// The time the link and the simulator run on: the real steady clock in the program, a virtual one
// in logic tests, so that a test of line timing asserts exact times whatever the machine's load.
class Clock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual void sleepUntil(TimePoint deadline) = 0;
    // Without giving up the processor: a sleep overshoots by a scheduler tick, more than a 25 ms
    // wake-up pulse tolerates.
    virtual void spinUntil(TimePoint deadline) = 0;
    // Waits on `cv` (whose mutex `lock` holds) until `done` holds or the deadline passed; gives
    // done() as last seen. A notify of `cv` ends the wait early, as with the condition variable.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline, const std::function<bool()>& done) = 0;

    void sleepFor(Duration time) { sleepUntil(now() + time); }
};

// The steady clock, for the whole program.
Clock& realClock();

// Time that moves only when someone waits: a sleep, a spin or a wait that times out brings the
// clock to its deadline at once. Any thread; a wait whose condition already holds takes no time.
class VirtualClock : public Clock
{
public:
    // Starts at an arbitrary point well away from the epoch, so that time before it can be formed.
    VirtualClock();
    explicit VirtualClock(TimePoint start) : m_now(start) {}

    TimePoint now() const override;
    void sleepUntil(TimePoint deadline) override;
    void spinUntil(TimePoint deadline) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                   const std::function<bool()>& done) override;

    void advance(Duration by);

private:
    void advanceTo(TimePoint t);

    mutable std::mutex m_mutex;
    TimePoint m_now;
};

} // namespace ketrel

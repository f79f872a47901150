#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ketrel::Clock;
using ketrel::VirtualClock;

namespace
{

TEST(VirtualClock, WaitingMovesTimeToTheDeadlineAndNeverBack)
{
    VirtualClock clock;
    const Clock::TimePoint t0 = clock.now();
    clock.sleepUntil(t0 + 300ms);
    EXPECT_EQ(clock.now(), t0 + 300ms);
    clock.spinUntil(t0 + 325ms);
    EXPECT_EQ(clock.now(), t0 + 325ms);
    clock.sleepUntil(t0);
    EXPECT_EQ(clock.now(), t0 + 325ms) << "a deadline already past takes no time";
    clock.sleepFor(15ms);
    EXPECT_EQ(clock.now(), t0 + 340ms);
}

TEST(VirtualClock, AWaitEndsAtOnceWhenItsConditionHoldsElseAtTheDeadline)
{
    VirtualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    const Clock::TimePoint t0 = clock.now();

    EXPECT_TRUE(clock.waitUntil(lock, cv, t0 + 1s, [] { return true; }));
    EXPECT_EQ(clock.now(), t0);

    EXPECT_FALSE(clock.waitUntil(lock, cv, t0 + 1s, [] { return false; }));
    EXPECT_EQ(clock.now(), t0 + 1s);
}

// Threads that sleep at once see one time that only grows: the exchange's worker and the UI thread
// share a clock.
TEST(VirtualClock, ThreadsSleepingAtOnceLeaveItAtTheLatestDeadline)
{
    VirtualClock clock;
    const Clock::TimePoint t0 = clock.now();
    std::atomic<bool> wentBack{false};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= 1000; ++i) {
                const Clock::TimePoint before = clock.now();
                clock.sleepUntil(t0 + std::chrono::microseconds(i * t));
                if (clock.now() < before)
                    wentBack = true;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(clock.now(), t0 + 4000us);
}

// The real clock's waits are the subject here. The spin of the wake-up pulses never comes short; a
// sleep may, on Windows, by part of its timer tick (0.9 ms seen under Wine), which the link's pauses
// have always allowed. The upper limit leaves 200 ms for a preemption on a loaded two-core machine
// under the sanitizers. Loaded two cores: spin 25.0-28.6 ms, sleep 25.1-28.7 ms in 10 runs.
TEST(RealClock, SpinsAtLeastAndSleepsAboutTheTimeGiven)
{
    struct Case {
        void (Clock::*wait)(Clock::TimePoint);
        std::chrono::milliseconds early;
    };
    Clock& clock = ketrel::realClock();
    for (const Case& c : {Case{&Clock::spinUntil, 0ms}, Case{&Clock::sleepUntil, 2ms}}) {
        const Clock::TimePoint start = clock.now();
        (clock.*c.wait)(start + 25ms);
        const Clock::Duration took = clock.now() - start;
        EXPECT_GE(took, 25ms - c.early);
        EXPECT_LT(took, 225ms);
    }
}

TEST(RealClock, AWaitIsEndedByANotifyOnceItsConditionHolds)
{
    Clock& clock = ketrel::realClock();
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard<std::mutex> g(mutex);
            done = true;
        }
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    const Clock::TimePoint start = clock.now();
    EXPECT_TRUE(clock.waitUntil(lock, cv, start + 10s, [&] { return done; }));
    // Loaded two cores: 20.2-28.4 ms in 10 runs; a missed notify would wait the whole 10 s.
    EXPECT_LT(clock.now() - start, 5s);
    lock.unlock();
    other.join();
}

} // namespace

#include "platform/AsyncTimer.h"
#include "platform/ErrorGuard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ketrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How late an event may come on a loaded machine (parallel tests, sanitizers).
constexpr double kLateMs = 80;
// Timers have millisecond granularity; measured from just before the count began, nothing comes earlier.
constexpr double kEarlyMs = 1;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void spin(milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(5000))
{
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Records when each event's handler started and returned.
struct Ticks {
    std::vector<Clock::time_point> started;
    std::vector<Clock::time_point> returned;
    milliseconds work{0};

    std::function<void()> handler()
    {
        return [this] {
            started.push_back(Clock::now());
            if (work.count() > 0)
                std::this_thread::sleep_for(work);
            returned.push_back(Clock::now());
        };
    }
    std::size_t count() const { return started.size(); }
};

TEST(AsyncTimer, FirstEnablingStartsTheCount)
{
    AsyncTimer timer;
    Ticks ticks;
    timer.setOnTimer(ticks.handler());
    timer.setInterval(100);
    spin(milliseconds(150));
    EXPECT_EQ(ticks.count(), 0u);

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 1; }));
    const double first = msBetween(t0, ticks.started[0]);
    EXPECT_GE(first, 100 - kEarlyMs);
    EXPECT_LE(first, 100 + kLateMs);
}

// The link supervision enables the keep-alive timer on every 20 ms tick: its countdown must go on.
TEST(AsyncTimer, EnablingAnEnabledTimerDoesNotRestartItsCountdown)
{
    AsyncTimer keepAlive;
    Ticks keepAliveTicks;
    keepAlive.setOnTimer(keepAliveTicks.handler());
    keepAlive.setInterval(300);

    AsyncTimer supervisor;
    int supervisorTicks = 0;
    supervisor.setInterval(20);
    supervisor.setOnTimer([&] {
        ++supervisorTicks;
        keepAlive.setEnabled(true);
        keepAlive.setInterval(300);
    });

    const auto t0 = Clock::now();
    keepAlive.setEnabled(true);
    supervisor.setEnabled(true);
    spin(milliseconds(700));

    EXPECT_GE(supervisorTicks, 10);
    ASSERT_GE(keepAliveTicks.count(), 2u);
    const double first = msBetween(t0, keepAliveTicks.started[0]);
    EXPECT_GE(first, 300 - kEarlyMs);
    EXPECT_LE(first, 300 + kLateMs);
}

TEST(AsyncTimer, AShortHandlerKeepsThePeriodFromTheDueTimes)
{
    AsyncTimer timer;
    Ticks ticks;
    ticks.work = milliseconds(40);
    timer.setOnTimer(ticks.handler());
    timer.setInterval(100);

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 5; }));
    // Counting from the handler's return would put the fifth event at 700 ms.
    const double fifth = msBetween(t0, ticks.started[4]);
    EXPECT_GE(fifth, 500 - kEarlyMs);
    EXPECT_LE(fifth, 500 + kLateMs);
}

TEST(AsyncTimer, ASlowHandlerPushesTheNextEventOneIntervalPastItsReturn)
{
    AsyncTimer timer;
    Ticks ticks;
    ticks.work = milliseconds(80);
    timer.setOnTimer(ticks.handler());
    timer.setInterval(50);
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 4; }));
    timer.setEnabled(false);

    for (std::size_t k = 0; k + 1 < 4; ++k) {
        const double pause = msBetween(ticks.returned[k], ticks.started[k + 1]);
        EXPECT_GE(pause, 50 - kEarlyMs) << "event " << k + 1;
        EXPECT_LE(pause, 50 + kLateMs) << "event " << k + 1;
    }
}

TEST(AsyncTimer, DisablingHoldsTheCountdown)
{
    AsyncTimer timer;
    Ticks ticks;
    timer.setOnTimer(ticks.handler());
    timer.setInterval(400);

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    spin(milliseconds(150));
    const auto disabledAt = Clock::now();
    timer.setEnabled(false);
    spin(milliseconds(500));
    ASSERT_EQ(ticks.count(), 0u);

    const auto enabledAt = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 1; }));
    const double remaining = 400 - msBetween(t0, disabledAt);
    const double waited = msBetween(enabledAt, ticks.started[0]);
    EXPECT_GE(waited, remaining - kEarlyMs);
    EXPECT_LE(waited, remaining + kLateMs);
}

TEST(AsyncTimer, DisablingDropsAPendingEventAndEnablingBringsItAtOnce)
{
    AsyncTimer timer;
    Ticks ticks;
    timer.setOnTimer(ticks.handler());
    timer.setInterval(300);
    timer.setEnabled(true);

    // The event falls due while the UI thread is busy, and the timer is disabled before it is handled.
    std::this_thread::sleep_for(milliseconds(350));
    timer.setEnabled(false);
    spin(milliseconds(200));
    EXPECT_EQ(ticks.count(), 0u);

    const auto enabledAt = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 1; }));
    EXPECT_LE(msBetween(enabledAt, ticks.started[0]), kLateMs);
}

TEST(AsyncTimer, HandlerIsNeverNestedInsideItselfWhileOthersRunNested)
{
    AsyncTimer outer;
    AsyncTimer inner;
    int depth = 0;
    int maxDepth = 0;
    int outerTicks = 0;
    int innerTicksWhileWaiting = 0;
    bool waiting = false;

    outer.setInterval(20);
    outer.setOnTimer([&] {
        ++outerTicks;
        maxDepth = std::max(maxDepth, ++depth);
        if (outerTicks == 1) {
            // Like the stream tick: it sets its next interval, then waits for a request with the event
            // loop running on inside the handler.
            outer.setInterval(25);
            outer.setEnabled(false);
            outer.setEnabled(true);
            waiting = true;
            spin(milliseconds(200));
            waiting = false;
        }
        --depth;
    });
    inner.setInterval(10);
    inner.setOnTimer([&] {
        if (waiting)
            ++innerTicksWhileWaiting;
    });

    outer.setEnabled(true);
    inner.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return outerTicks >= 4; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(innerTicksWhileWaiting, 5);
}

struct IntervalChange {
    std::uint16_t initial;
    int changeAfterMs;
    std::uint16_t changed;
};

void PrintTo(const IntervalChange& c, std::ostream* os)
{
    *os << c.initial << " ms, after " << c.changeAfterMs << " ms " << c.changed << " ms";
}

class AsyncTimerIntervalChange : public ::testing::TestWithParam<IntervalChange> {};

// A new interval counts from where the running countdown began.
TEST_P(AsyncTimerIntervalChange, CountsFromTheLastDueTime)
{
    const IntervalChange c = GetParam();
    AsyncTimer timer;
    Ticks ticks;
    timer.setOnTimer(ticks.handler());
    timer.setInterval(c.initial);

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    spin(milliseconds(c.changeAfterMs));
    const double changedAt = msBetween(t0, Clock::now());
    timer.setInterval(c.changed);
    ASSERT_EQ(ticks.count(), 0u);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 1; }));

    const double expected = std::max<double>(c.changed, changedAt);
    const double first = msBetween(t0, ticks.started[0]);
    EXPECT_GE(first, expected - kEarlyMs);
    EXPECT_LE(first, expected + kLateMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncTimerIntervalChange,
                         ::testing::Values(IntervalChange{500, 100, 250},   // shorter, still ahead
                                           IntervalChange{500, 300, 100},   // shorter, already overdue
                                           IntervalChange{200, 50, 500},    // longer
                                           IntervalChange{500, 300, 500})); // the same: no restart

TEST(AsyncTimer, AHandlerMaySetTheIntervalOfTheFollowingEvents)
{
    AsyncTimer timer;
    Ticks ticks;
    auto record = ticks.handler();
    timer.setInterval(10);
    timer.setOnTimer([&] {
        record();
        timer.setInterval(200);
    });

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return ticks.count() >= 2; }));
    EXPECT_LE(msBetween(t0, ticks.started[0]), 10 + kLateMs);
    const double gap = msBetween(ticks.started[0], ticks.started[1]);
    EXPECT_GE(gap, 200 - 10 - kEarlyMs);
    EXPECT_LE(gap, 200 + kLateMs);
}

TEST(AsyncTimer, AnErrorInTheHandlerIsReportedAndTheTimerGoesOn)
{
    std::vector<std::string> reported;
    setErrorReporter([&](const std::string& text) { reported.push_back(text); });
    AsyncTimer timer;
    timer.setInterval(10);
    timer.setOnTimer([] { throw std::runtime_error("tick failed"); });
    timer.setEnabled(true);
    const bool ticked = spinUntil([&] { return reported.size() >= 3; });
    setErrorReporter(nullptr);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(reported[0], "tick failed");
}

TEST(AsyncTimer, AHandlerMayReplaceItselfOrDestroyItsTimer)
{
    auto* timer = new AsyncTimer;
    std::vector<std::string> seen;
    timer->setInterval(5);
    timer->setOnTimer([&seen, timer, tag = std::string("first handler")] {
        timer->setOnTimer([&seen, timer] {
            seen.push_back("second handler");
            delete timer;
        });
        // The captures of this handler must outlive its replacement.
        seen.push_back(tag);
    });
    timer->setEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
    spin(milliseconds(30));
    EXPECT_EQ(seen, (std::vector<std::string>{"first handler", "second handler"}));
}

} // namespace
} // namespace ketrel

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

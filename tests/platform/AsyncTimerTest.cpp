#include "platform/AsyncTimer.h"
#include "platform/ErrorGuard.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ketrel
{
namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How late an event may come on a loaded machine (parallel tests, sanitizers). Loaded two cores: the
// first event 100.4-101.0 ms after a 100 ms interval in 10 runs.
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

// Time that moves only when the test moves it, shared by the clocks of several timers.
class ManualTime
{
public:
    class Clock : public TimerClock
    {
    public:
        explicit Clock(ManualTime& time) : m_time(time) { m_time.m_clocks.push_back(this); }
        ~Clock() override
        {
            m_time.m_clocks.erase(std::find(m_time.m_clocks.begin(), m_time.m_clocks.end(), this));
        }
        TimePoint now() const override { return m_time.m_now; }
        void wakeAfter(milliseconds delay) override { m_wakeAt = m_time.m_now + delay; }
        void cancelWake() override { m_wakeAt.reset(); }

    private:
        friend class ManualTime;
        ManualTime& m_time;
        std::optional<TimePoint> m_wakeAt;
    };

    std::unique_ptr<TimerClock> clock() { return std::make_unique<Clock>(*this); }
    TimerClock::TimePoint now() const { return m_now; }
    double msSinceStart() const { return std::chrono::duration<double, std::milli>(m_now - kStart).count(); }

    // Moves on by `span`, waking every timer whose wake-up falls due on the way, in time order.
    void advance(milliseconds span)
    {
        const TimerClock::TimePoint end = m_now + span;
        while (Clock* next = earliestDue(end)) {
            m_now = std::max(m_now, *next->m_wakeAt);
            next->m_wakeAt.reset();
            if (next->onWake)
                next->onWake();
        }
        m_now = std::max(m_now, end);
    }
    // Time spent inside a handler: it moves on, and nothing is woken meanwhile.
    void pass(milliseconds span) { m_now += span; }

private:
    static inline const TimerClock::TimePoint kStart{std::chrono::hours(1)};

    Clock* earliestDue(TimerClock::TimePoint end) const
    {
        Clock* best = nullptr;
        for (Clock* c : m_clocks) {
            if (c->m_wakeAt && *c->m_wakeAt <= std::max(end, m_now) &&
                (!best || *c->m_wakeAt < *best->m_wakeAt))
                best = c;
        }
        return best;
    }

    TimerClock::TimePoint m_now = kStart;
    std::vector<Clock*> m_clocks;
};

// Records when each event's handler started and returned, in ms of manual time; a handler may take
// some time of its own.
struct Ticks {
    explicit Ticks(ManualTime& t) : time(t) {}

    ManualTime& time;
    std::vector<double> started;
    std::vector<double> returned;
    milliseconds work{0};

    std::function<void()> handler()
    {
        return [this] {
            started.push_back(time.msSinceStart());
            time.pass(work);
            returned.push_back(time.msSinceStart());
        };
    }
    std::size_t count() const { return started.size(); }
};

// The steady clock's QTimer wakes the timer on time, as the program has it.
TEST(AsyncTimer, FirstEnablingStartsTheCountOnTheSteadyClock)
{
    AsyncTimer timer;
    std::vector<Clock::time_point> ticks;
    timer.setOnTimer([&] { ticks.push_back(Clock::now()); });
    timer.setInterval(milliseconds(100));
    spin(milliseconds(150));
    EXPECT_TRUE(ticks.empty());

    const auto t0 = Clock::now();
    timer.setEnabled(true);
    ASSERT_TRUE(ketrel::test::waitFor([&] { return !ticks.empty(); }));
    const double first = msBetween(t0, ticks[0]);
    EXPECT_GE(first, 100 - kEarlyMs);
    EXPECT_LE(first, 100 + kLateMs);
}

// A handler that waits with the event loop running on, as the stream tick does for its request: it
// is never entered again meanwhile, while other timers go on.
TEST(AsyncTimer, HandlerIsNeverNestedInsideItselfWhileOthersRunNested)
{
    AsyncTimer outer;
    AsyncTimer inner;
    int depth = 0;
    int maxDepth = 0;
    int outerTicks = 0;
    int innerTicksWhileWaiting = 0;
    bool waiting = false;

    outer.setInterval(milliseconds(20));
    outer.setOnTimer([&] {
        ++outerTicks;
        maxDepth = std::max(maxDepth, ++depth);
        if (outerTicks == 1) {
            outer.setInterval(milliseconds(25));
            outer.setEnabled(false);
            outer.setEnabled(true);
            waiting = true;
            spin(milliseconds(200));
            waiting = false;
        }
        --depth;
    });
    inner.setInterval(milliseconds(10));
    inner.setOnTimer([&] {
        if (waiting)
            ++innerTicksWhileWaiting;
    });

    outer.setEnabled(true);
    inner.setEnabled(true);
    ASSERT_TRUE(ketrel::test::waitFor([&] { return outerTicks >= 4; }));
    EXPECT_EQ(maxDepth, 1);
    // Loaded two cores: 21 in each of 10 runs.
    EXPECT_GE(innerTicksWhileWaiting, 5);
}

// The rules themselves, on manual time: exact due times, no waiting.
struct ManualTimer {
    ManualTime time;
    AsyncTimer timer{time.clock()};
    Ticks ticks{time};

    ManualTimer(milliseconds interval, milliseconds work = milliseconds(0))
    {
        ticks.work = work;
        timer.setOnTimer(ticks.handler());
        timer.setInterval(interval);
    }
};

TEST(AsyncTimer, FirstEnablingStartsTheCount)
{
    ManualTimer m(milliseconds(100));
    m.time.advance(milliseconds(150));
    EXPECT_EQ(m.ticks.count(), 0u);

    m.timer.setEnabled(true);
    m.time.advance(milliseconds(99));
    EXPECT_EQ(m.ticks.count(), 0u);
    m.time.advance(milliseconds(1));
    EXPECT_EQ(m.ticks.started, std::vector<double>{250});
}

// The link supervision enables the keep-alive timer on every 20 ms tick: its countdown must go on.
TEST(AsyncTimer, EnablingAnEnabledTimerDoesNotRestartItsCountdown)
{
    ManualTime time;
    AsyncTimer keepAlive(time.clock());
    Ticks keepAliveTicks{time};
    keepAlive.setOnTimer(keepAliveTicks.handler());
    keepAlive.setInterval(milliseconds(300));

    AsyncTimer supervisor(time.clock());
    int supervisorTicks = 0;
    supervisor.setInterval(milliseconds(20));
    supervisor.setOnTimer([&] {
        ++supervisorTicks;
        keepAlive.setEnabled(true);
        keepAlive.setInterval(milliseconds(300));
    });

    keepAlive.setEnabled(true);
    supervisor.setEnabled(true);
    time.advance(milliseconds(700));

    EXPECT_EQ(supervisorTicks, 35);
    EXPECT_EQ(keepAliveTicks.started, (std::vector<double>{300, 600}));
}

TEST(AsyncTimer, AShortHandlerKeepsThePeriodFromTheDueTimes)
{
    ManualTimer m(milliseconds(100), milliseconds(40));
    m.timer.setEnabled(true);
    m.time.advance(milliseconds(500));
    // Counting from the handler's return would put them at 100, 240, 380 ...
    EXPECT_EQ(m.ticks.started, (std::vector<double>{100, 200, 300, 400, 500}));
}

TEST(AsyncTimer, ASlowHandlerPushesTheNextEventOneIntervalPastItsReturn)
{
    ManualTimer m(milliseconds(50), milliseconds(80));
    m.timer.setEnabled(true);
    m.time.advance(milliseconds(440));
    EXPECT_EQ(m.ticks.started, (std::vector<double>{50, 180, 310, 440}));
}

TEST(AsyncTimer, DisablingHoldsTheCountdown)
{
    ManualTimer m(milliseconds(400));
    m.timer.setEnabled(true);
    m.time.advance(milliseconds(150));
    m.timer.setEnabled(false);
    m.time.advance(milliseconds(500));
    ASSERT_EQ(m.ticks.count(), 0u);

    m.timer.setEnabled(true);
    m.time.advance(milliseconds(249));
    EXPECT_EQ(m.ticks.count(), 0u);
    m.time.advance(milliseconds(1));
    EXPECT_EQ(m.ticks.started, std::vector<double>{900});
}

TEST(AsyncTimer, DisablingDropsAPendingEventAndEnablingBringsItAtOnce)
{
    ManualTimer m(milliseconds(300));
    m.timer.setEnabled(true);
    // The event falls due while the UI thread is busy, and the timer is disabled before it is handled.
    m.time.pass(milliseconds(350));
    m.timer.setEnabled(false);
    m.time.advance(milliseconds(200));
    EXPECT_EQ(m.ticks.count(), 0u);

    m.timer.setEnabled(true);
    m.time.advance(milliseconds(0));
    EXPECT_EQ(m.ticks.started, std::vector<double>{550});
}

struct IntervalChange {
    int initial;
    int changeAfterMs;
    int changed;
};

void PrintTo(const IntervalChange& c, std::ostream* os)
{
    *os << c.initial << " ms, after " << c.changeAfterMs << " ms " << c.changed << " ms";
}

class AsyncTimerIntervalChange : public ::testing::TestWithParam<IntervalChange>
{
};

// A new interval counts from where the running countdown began.
TEST_P(AsyncTimerIntervalChange, CountsFromTheLastDueTime)
{
    const IntervalChange c = GetParam();
    ManualTimer m{milliseconds(c.initial)};
    m.timer.setEnabled(true);
    m.time.advance(milliseconds(c.changeAfterMs));
    m.timer.setInterval(milliseconds(c.changed));
    ASSERT_EQ(m.ticks.count(), 0u);
    m.time.advance(milliseconds(1000));

    ASSERT_GE(m.ticks.count(), 1u);
    EXPECT_EQ(m.ticks.started[0], std::max(c.changed, c.changeAfterMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncTimerIntervalChange,
                         ::testing::Values(IntervalChange{500, 100, 250},   // shorter, still ahead
                                           IntervalChange{500, 300, 100},   // shorter, already overdue
                                           IntervalChange{200, 50, 500},    // longer
                                           IntervalChange{500, 300, 500})); // the same: no restart

TEST(AsyncTimer, AHandlerMaySetTheIntervalOfTheFollowingEvents)
{
    ManualTime time;
    AsyncTimer timer(time.clock());
    Ticks ticks{time};
    auto record = ticks.handler();
    timer.setInterval(milliseconds(10));
    timer.setOnTimer([&] {
        record();
        timer.setInterval(milliseconds(200));
    });
    timer.setEnabled(true);
    time.advance(milliseconds(210));
    EXPECT_EQ(ticks.started, (std::vector<double>{10, 210}));
}

TEST(AsyncTimer, AnErrorInTheHandlerIsReportedAndTheTimerGoesOn)
{
    std::vector<std::string> reported;
    setErrorReporter([&](const std::string& text) { reported.push_back(text); });
    ManualTime time;
    AsyncTimer timer(time.clock());
    timer.setInterval(milliseconds(10));
    timer.setOnTimer([] { throw std::runtime_error("tick failed"); });
    timer.setEnabled(true);
    time.advance(milliseconds(30));
    setErrorReporter(nullptr);
    EXPECT_EQ(reported, (std::vector<std::string>(3, "tick failed")));
}

TEST(AsyncTimer, AHandlerMayReplaceItselfOrDestroyItsTimer)
{
    ManualTime time;
    auto* timer = new AsyncTimer(time.clock());
    std::vector<std::string> seen;
    timer->setInterval(milliseconds(5));
    timer->setOnTimer([&seen, timer, tag = std::string("first handler")] {
        timer->setOnTimer([&seen, timer] {
            seen.push_back("second handler");
            delete timer;
        });
        // The captures of this handler must outlive its replacement.
        seen.push_back(tag);
    });
    timer->setEnabled(true);
    time.advance(milliseconds(40));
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

// The window's requests on virtual time: however the user starts and stops the stream or opens the
// graphs page, no request starts later after the end of the last exchange than the keep-alive's
// deadline, so an ECU that ends its session 5000 ms after its last answer keeps it.
#include "app/MineUnit.h"
#include "link/LinkTiming.h"
#include "livedata/LiveDataTiming.h"
#include "sim/SimEcu.h"
#include "sim/SimPort.h"
#include "tests/support/SimLink.h"
#include "tests/support/VirtualTimers.h"

#include <QApplication>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using ketrel::Bytes;
using ketrel::sim::LineEvent;
using namespace std::chrono_literals;

namespace
{

constexpr int kObdFull = 0;
constexpr int kBothRecords = 2;
constexpr int kParametersPage = 1;
constexpr int kGraphsPage = 2;
constexpr std::uint8_t kTesterPresent = 0x3E;
constexpr std::uint8_t kReadRecord = 0x21;

using TimePoint = ketrel::Clock::TimePoint;
using Duration = ketrel::Clock::Duration;

std::int64_t ms(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool isRequest(const LineEvent& frame, std::uint8_t service)
{
    const Bytes data = ketrel::test::frameData(frame.bytes);
    return !data.empty() && data[0] == service;
}

// The window on the simulated adapter and ECU, its link and its four timers on one virtual clock.
struct VirtualWindow {
    ketrel::VirtualClock clock;
    ketrel::test::VirtualTimers timers{clock};
    std::shared_ptr<ketrel::sim::AdapterLineEcu> ecu = std::make_shared<ketrel::sim::AdapterLineEcu>();
    std::unique_ptr<TMineForm> form;

    VirtualWindow()
    {
        form = std::make_unique<TMineForm>(std::make_unique<ketrel::sim::SimPort>(ecu, clock),
                                           TMineForm::Clocks{clock, [this] { return timers.make(); }});
        form->setRadioGroup1ItemIndex(kObdFull);
        form->setRadioGroupItemIndex(kBothRecords);
        form->ToolButton2->click();
        timers.run(100ms);
    }

    std::vector<LineEvent> requests() const { return ketrel::sim::framesOf(ecu->lineRecord()); }

    // The start of the first request of this service at or after `from`.
    std::optional<TimePoint> firstRequest(std::uint8_t service, TimePoint from) const
    {
        for (const LineEvent& e : requests())
            if (e.start >= from && isRequest(e, service))
                return e.start;
        return std::nullopt;
    }

    // Runs in steps of 10 ms until a TesterPresent has started; gives its start.
    TimePoint untilTesterPresent()
    {
        const TimePoint from = clock.now();
        for (auto left = ketrel::timing::kKeepAliveInterval + 1s; left > 0ms; left -= 10ms) {
            timers.run(10ms);
            if (auto at = firstRequest(kTesterPresent, from))
                return *at;
        }
        ADD_FAILURE() << "no TesterPresent";
        return clock.now();
    }

    // Checks the line since the connect: no quiet line before a request, nor since the last one,
    // reached the deadline, and the ECU is still in session.
    void expectNoGapOverTheDeadline() const
    {
        Duration longest{};
        for (const LineEvent& e : requests())
            longest = std::max(longest, e.idleBefore);
        EXPECT_LT(ms(longest), ms(ketrel::timing::kKeepAliveDeadline))
            << "the longest quiet line before a request";
        // The ECU counts from its last answer: still in session a deadline's margin later, the last
        // exchange ended within the deadline.
        const Duration margin = ketrel::sim::kDefaultSessionTimeout - ketrel::timing::kKeepAliveDeadline;
        EXPECT_TRUE(ecu->sessionActive(clock.now() + margin));
        EXPECT_TRUE(form->linkUp());
    }
};

TEST(RequestGaps, AnIdleLinkKeepsTheDeadline)
{
    VirtualWindow w;
    ASSERT_TRUE(w.form->linkUp());
    w.timers.run(30s);
    w.expectNoGapOverTheDeadline();
    std::size_t keepAlives = 0;
    for (const LineEvent& e : w.requests())
        keepAlives += isRequest(e, kTesterPresent);
    EXPECT_EQ(keepAlives, std::size_t(30s / ketrel::timing::kKeepAliveInterval));
}

// The stream started again, its timer mid-beat, at every phase of the keep-alive's beat, up to just
// before the tick the stream will make the keep-alive skip.
class StreamStart : public testing::TestWithParam<int>
{
};

TEST_P(StreamStart, ReadsAtOnceAndKeepsTheDeadline)
{
    const auto phase = std::chrono::milliseconds(GetParam());
    VirtualWindow w;
    ASSERT_TRUE(w.form->linkUp());
    w.form->ToolButton9->click();
    w.timers.run(2150ms);
    w.form->ToolButton12->click();

    const TimePoint keepAlive = w.untilTesterPresent();
    w.timers.run(keepAlive + phase - w.clock.now());
    const TimePoint start = w.clock.now();
    w.form->ToolButton9->click();
    w.timers.run(10s);
    w.form->ToolButton12->click();
    w.timers.run(10s);

    const auto firstRead = w.firstRequest(kReadRecord, start);
    ASSERT_TRUE(firstRead);
    EXPECT_LE(ms(*firstRead - start), ms(ketrel::kStreamFirstInterval + ketrel::timing::kRequestGap + 10ms))
        << "the first read after the start";
    w.expectNoGapOverTheDeadline();
}

INSTANTIATE_TEST_SUITE_P(AfterATesterPresent, StreamStart,
                         testing::Values(50, 1000, 2500, 3700, 3900, 3950, 3960, 3965, 3969),
                         [](const auto& p) { return std::to_string(p.param) + "ms"; });

TEST(RequestGaps, TheGraphsPageAndLeavingItKeepTheDeadline)
{
    VirtualWindow w;
    ASSERT_TRUE(w.form->linkUp());
    const TimePoint open = w.clock.now();
    w.form->PageControl1->setCurrentIndex(kGraphsPage);
    w.timers.run(10s);
    w.form->PageControl1->setCurrentIndex(kParametersPage);
    w.timers.run(10s);
    EXPECT_TRUE(w.firstRequest(kReadRecord, open)) << "the graphs read the records";
    w.expectNoGapOverTheDeadline();
}

} // namespace

int main(int argc, char** argv)
{
#ifndef Q_OS_WIN
    // Nothing is shown: virtual time needs no X server. The Windows build carries its own platform only.
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

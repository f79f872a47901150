/*
 * Checks the two parts of the soak run that work without a window or a port: the tracker that
 * times how long a port stays open after its link drops, and the plan that spaces out faults by
 * request count. The tracker cases are a table of timed samples, replayed through established(),
 * sample() and finish() before the figures are compared. Sample times are offsets added to a clock
 * reading, so no test sleeps. The plan is driven by advancing it to its own due points.
 */
#include "sim/FaultPlan.h"
#include "tests/soak/LinkLossTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using ketrel::sim::FaultPlan;
using ketrel::soak::LinkLossTracker;
using Clock = LinkLossTracker::Clock;

struct Sample {
    int atMs;
    bool linkUp;
    bool portOpen;
};

struct TrackerCase {
    const char* name;
    std::vector<Sample> samples;
    // Ends the observation, so a port still open by then can be judged: down at 10 and finished at
    // 500 gives one undetected loss.
    int finishMs;
    std::size_t lost;
    // Independent of lost: down at 10 and closed at 90 is 80 ms, over the limit, and counts in
    // both. Exactly 60 ms does not count here.
    std::size_t undetected;
    std::size_t dips;
    // Runs from the first sample with the link down to the one with the port closed, 10 to 40
    // giving 30. It stays 0 when the port never closes.
    int longestMs;
};

void PrintTo(const TrackerCase& c, std::ostream* os)
{
    *os << c.name;
}

class TrackerTest : public testing::TestWithParam<TrackerCase>
{
};

// The limit is 60 ms throughout.
const TrackerCase kTrackerCases[] = {
    {"closed within the limit", {{0, true, true}, {10, false, true}, {40, false, false}}, 100, 1, 0, 0, 30},
    {"closed at the limit", {{0, true, true}, {10, false, true}, {70, false, false}}, 100, 1, 0, 0, 60},
    {"closed past the limit",
     {{0, true, true}, {10, false, true}, {71, false, true}, {90, false, false}},
     100,
     1,
     1,
     0,
     80},
    {"never closed", {{0, true, true}, {10, false, true}}, 500, 0, 1, 0, 0},
    {"closed before LinkUp was seen false", {{0, true, true}, {5, true, false}}, 100, 1, 0, 0, 0},
    {"a short dip", {{0, true, true}, {10, false, true}, {30, true, true}}, 100, 0, 0, 1, 0},
    {"a dip too long",
     {{0, true, true}, {10, false, true}, {100, false, true}, {120, true, true}},
     200,
     0,
     1,
     1,
     0},
    // Losses after the first need a connect again before they count.
    {"not followed once lost",
     {{0, true, true}, {10, false, false}, {20, true, true}, {30, false, true}},
     500,
     1,
     0,
     0,
     0},
};

TEST_P(TrackerTest, CountsLossesAndTheirDetection)
{
    const TrackerCase& c = GetParam();
    LinkLossTracker tracker(60ms);
    const Clock::time_point t0 = Clock::now();
    // Called once per case, which the last case relies on: its second drop must go uncounted.
    tracker.established();
    for (const Sample& s : c.samples)
        tracker.sample(t0 + std::chrono::milliseconds(s.atMs), s.linkUp, s.portOpen);
    tracker.finish(t0 + std::chrono::milliseconds(c.finishMs));
    const LinkLossTracker::Figures f = tracker.figures();
    EXPECT_EQ(f.lost, c.lost);
    EXPECT_EQ(f.undetected, c.undetected);
    EXPECT_EQ(f.dips, c.dips);
    EXPECT_EQ(f.longestDetection, std::chrono::milliseconds(c.longestMs));
}

INSTANTIATE_TEST_SUITE_P(Episodes, TrackerTest, testing::ValuesIn(kTrackerCases),
                         [](const testing::TestParamInfo<TrackerCase>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must stay unique after the replacement.
                             std::string n = p.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(Tracker, IgnoresTheLinkUntilAConnectSucceededAndGivesTheMedian)
{
    LinkLossTracker tracker(60ms);
    const Clock::time_point t0 = Clock::now();
    // A failed connect: LinkUp set for the wake-up, then the port closed.
    tracker.sample(t0, true, true);
    tracker.sample(t0 + 400ms, false, true);
    tracker.sample(t0 + 401ms, false, false);
    EXPECT_EQ(tracker.figures().lost, 0u);

    for (int detectMs : {2, 10, 30}) {
        // Rounds may overlap in time, as nothing sleeps; only the difference within one round
        // matters. The median of 2, 10 and 30 is 10, while the mean would be 14.
        const Clock::time_point t = Clock::now();
        tracker.established();
        tracker.sample(t, false, true);
        EXPECT_TRUE(tracker.following());
        tracker.sample(t + std::chrono::milliseconds(detectMs), false, false);
        EXPECT_FALSE(tracker.following());
    }
    EXPECT_EQ(tracker.figures().lost, 3u);
    EXPECT_EQ(tracker.figures().medianDetection, 10ms);
}

TEST(FaultPlan, DealsEveryKindOnceADeckAtAboutTheRate)
{
    const std::vector<ketrel::sim::FaultKind> kinds = ketrel::sim::allFaultKinds();
    FaultPlan plan(kinds, 0.01, 7);
    std::map<std::string, int> dealt;
    std::uint64_t at = 0;
    constexpr int kDecks = 50;
    for (int i = 0; i < kDecks * static_cast<int>(kinds.size()); ++i) {
        ASSERT_GT(plan.dueAt(), at);
        at = plan.dueAt();
        ++dealt[plan.due().name];
        // Advancing exactly to the due point deals each fault without delay, so the gaps are
        // purely the plan's own.
        plan.advance(at);
    }
    // A kind never dealt has no map entry, so the loop below could not notice it.
    ASSERT_EQ(dealt.size(), kinds.size());
    for (const auto& [name, count] : dealt)
        EXPECT_EQ(count, kDecks) << name;
    // The last due point is the sum of all gaps; a rate of 0.01 means about 100 requests per
    // fault.
    const double meanGap = static_cast<double>(at) / (kDecks * static_cast<double>(kinds.size()));
    EXPECT_NEAR(meanGap, 100.0, 10.0);
}

TEST(FaultPlan, RefusesNoKindsAndRatesOutsideOneToZero)
{
    EXPECT_THROW(FaultPlan({}, 0.01, 1), std::invalid_argument);
    for (double rate : {0.0, -0.5, 1.5})
        EXPECT_THROW(FaultPlan(ketrel::sim::allFaultKinds(), rate, 1), std::invalid_argument) << rate;
}

} // namespace

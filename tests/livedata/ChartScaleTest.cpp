/*
 * Checks the arithmetic behind a chart's value axis, from a range of values to round steps, ticks,
 * label texts and pixel positions. Most tests walk a table of inputs with the results worked out
 * beforehand, and the failure messages name the case by its input. The automatic range is also fed
 * back into the tick function, because a range is of use only if it can be labelled. The tests
 * share nothing but the decimal comma and can run in any order.
 */
#include "livedata/ChartScale.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ketrel;

namespace
{

const QChar kComma(QLatin1Char(','));

// The step is the smallest round one not below span / intervals: 255 / 7 is 36.4 and gives 50, 10
// / 4 is 2.5 and gives 5, while 10 / 5 is exactly 2 and stays 2. A span of zero gives 1, so that
// callers never get a zero step.
TEST(ChartScale, StepIsOneTwoOrFiveTimesAPowerOfTen)
{
    const struct {
        double span;
        int intervals;
        double step;
    } cases[] = {
        {255, 7, 50}, {1, 7, 0.2}, {2040, 7, 500},     {10, 10, 1},   {10, 5, 2},
        {10, 4, 5},   {10, 1, 10}, {0.001, 7, 0.0002}, {1e6, 3, 5e5}, {0, 7, 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(roundStep(c.span, c.intervals), c.step) << c.span << " in " << c.intervals;
}

TEST(ChartScale, TicksAreTheRoundMultiplesInsideTheRange)
{
    const struct {
        ValueRange range;
        int intervals;
        std::vector<double> ticks;
    } cases[] = {
        // Coolant temperature's fixed range: the ends are no round values and get no tick.
        {{-40, 215}, 7, {0, 50, 100, 150, 200}},
        // A bit.
        {{0, 1}, 7, {0, 0.2, 0.4, 0.6, 0.8, 1}},
        {{6120, 8160}, 7, {6500, 7000, 7500, 8000}},
        {{-1.5, -0.5}, 7, {-1.4, -1.2, -1, -0.8, -0.6}},
        {{0, 0.001}, 7, {0, 0.0002, 0.0004, 0.0006, 0.0008, 0.001}},
        {{0, 25}, 5, {0, 5, 10, 15, 20, 25}},
        {{3, 3}, 7, {3}},
    };
    for (const auto& c : cases) {
        const std::vector<double> ticks = axisTicks(c.range, c.intervals);
        // The sizes must agree before the loop, which indexes the expected ticks by the count of
        // the actual ones.
        ASSERT_EQ(ticks.size(), c.ticks.size()) << c.range.min << ".." << c.range.max;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_DOUBLE_EQ(ticks[i], c.ticks[i]) << c.range.min << ".." << c.range.max << " tick " << i;
    }
}

// The step decides the digits, so 0.1 + 0.2, slightly above 0.3 in binary, still reads 0,3.
// Negative zero and rounding leftovers such as -1e-17 must lose their minus sign.
TEST(ChartScale, LabelTextsUseTheSeparatorAndNoSpareDigits)
{
    const struct {
        double value;
        double step;
        QChar separator;
        const char* text;
    } cases[] = {
        {0.2, 0.2, kComma, "0,2"},     {0.2, 0.2, QLatin1Char('.'), "0.2"},
        {-1.4, 0.2, kComma, "-1,4"},   {1, 0.2, kComma, "1"},
        {8000, 500, kComma, "8000"},   {0.1 + 0.2, 0.1, kComma, "0,3"},
        {-0.0, 0.5, kComma, "0"},      {-1e-17, 0.2, kComma, "0"},
        {1e6, 5e5, kComma, "1000000"}, {0.0006, 0.0002, kComma, "0,0006"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tickText(c.value, c.step, c.separator).toStdString(), c.text) << c.value;
}

// A flat line is widened before rounding: 0.003 becomes about -0.997 to 1.003, the step for seven
// intervals is 0.5, and the ends move outwards to -1 and 1.5. No values at all give 0 to 1.
TEST(ChartScale, AutomaticRangeEndsOnWholeStepsAndKeepsRoomAroundAFlatLine)
{
    const struct {
        std::vector<double> values;
        ValueRange range;
    } cases[] = {
        {{100, 100}, {90, 110}},
        {{0}, {-1, 1}},
        {{-5}, {-6, -4}},
        {{0.003}, {-1, 1.5}},
        {{6120, 8160, 7000}, {6000, 8500}},
        {{0.1, 0.37}, {0.1, 0.4}},
        {{-3, 2}, {-3, 2}},
        {{}, {0, 1}},
    };
    for (const auto& c : cases) {
        const ValueRange r = automaticAxisRange(c.values, 7);
        EXPECT_DOUBLE_EQ(r.min, c.range.min) << (c.values.empty() ? 0 : c.values[0]);
        EXPECT_DOUBLE_EQ(r.max, c.range.max) << (c.values.empty() ? 0 : c.values[0]);
        for (double v : c.values) {
            EXPECT_LE(r.min, v);
            EXPECT_GE(r.max, v);
        }
        EXPECT_GE(axisTicks(r, 7).size(), 2u);
    }
}

// Pixels count downwards, so the maximum lies at the top. With an inset of 2 at both ends, 151 of
// the 155 pixels carry the range, and 0.5 falls on 2 + 75.5 = 77.5.
TEST(ChartScale, RangeEndsMapInsideThePlotByTheInset)
{
    const ValueRange bit{0, 1};
    EXPECT_DOUBLE_EQ(valueToPixel(1, bit, 0, 155, 2), 2);
    EXPECT_DOUBLE_EQ(valueToPixel(0, bit, 0, 155, 2), 153);
    EXPECT_DOUBLE_EQ(valueToPixel(0.5, bit, 0, 155, 2), 77.5);
    // Outside the range the mapping goes on, past the plot; the painter clips.
    EXPECT_LT(valueToPixel(2, bit, 0, 155, 2), 0);
    EXPECT_DOUBLE_EQ(valueToPixel(-40, {-40, 215}, 10, 165, 2), 163);
}

} // namespace

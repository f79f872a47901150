/*
 * Checks the path from decoded parameter texts to what a graph draws: the history of points, the
 * axis range, the plotted number and the frame that combines them for one table entry. The graphs
 * work from the displayed text and not from raw bytes, so the texts for a bit and the decimal
 * separator decide what can be plotted. Further tests cover which records the selected entries
 * need and which list item is taken when none is chosen. Values and table entries are linked by
 * the entry's number, counted from 1.
 */
#include "livedata/Graphs.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ketrel;

namespace
{

const QChar kComma(QLatin1Char(','));

// A byte parameter with only the fields the graphs look at; its position stays at the default
// because nothing is decoded here.
ParameterEntry scaled(int set, int min, int max, int divisor)
{
    ParameterEntry e;
    e.ParamSet = set;
    e.ParamKind = 9;
    e.ParamMin = min;
    e.ParamMax = max;
    e.ParamDivisor = divisor;
    return e;
}

// The history is never partly filled: the first value after construction or clearing takes up
// every point. Later values enter at index 0 and push the others towards the end.
TEST(GraphHistory, FirstValueFillsFlatThenNewestEntersAtZero)
{
    GraphHistory h;
    EXPECT_TRUE(h.isEmpty());
    h.push(5);
    ASSERT_EQ(h.values().size(), static_cast<std::size_t>(kGraphPoints));
    for (double y : h.values())
        EXPECT_EQ(y, 5);

    // A rising value: the line falls from left to right.
    for (double y : {6.0, 7.0, 8.0})
        h.push(y);
    ASSERT_EQ(h.values().size(), static_cast<std::size_t>(kGraphPoints));
    EXPECT_EQ(h.values()[0], 8);
    EXPECT_EQ(h.values()[1], 7);
    EXPECT_EQ(h.values()[2], 6);
    EXPECT_EQ(h.values()[3], 5);
    EXPECT_EQ(h.values()[60], 5);

    // After 61 pushes the first of them, 0, has moved to index 60 and the earlier values are gone
    // from the points up to there.
    for (int i = 0; i < 61; ++i)
        h.push(i);
    EXPECT_EQ(h.values()[0], 60);
    EXPECT_EQ(h.values()[60], 0);

    // A new choice clears the graph; the next value is again a flat line.
    h.clear();
    EXPECT_TRUE(h.isEmpty());
    h.push(-1.5);
    EXPECT_EQ(h.values().size(), static_cast<std::size_t>(kGraphPoints));
    EXPECT_EQ(h.values()[0], -1.5);
    EXPECT_EQ(h.values()[60], -1.5);
}

// The limits are divided like the value itself, so 0..255 with divisor 10 gives 0 to 25.5. A
// negative divisor turns them round, and they must be put in order again: 0 and 100 by -2 become
// -50 to 0. Equal or reversed limits and a zero divisor leave no usable scale. A bit's text wins
// over any scale and gives 0 to 1.
TEST(GraphAxis, FixedFromScaleLimitsOtherwiseAutomatic)
{
    const struct {
        const char* label;
        ParameterEntry entry;
        const char* text;
        AxisRange expected;
    } cases[] = {
        {"coolant", scaled(1, -40, 215, 1), "88", {false, -40, 215}},
        {"divided", scaled(1, 0, 255, 10), "1,5", {false, 0, 25.5}},
        {"equal limits", scaled(1, 10, 10, 1), "10", {}},
        {"min above max", scaled(1, 20, 10, 1), "15", {}},
        {"divisor 0", scaled(1, 0, 255, 0), "", {}},
        {"negative divisor ordered", scaled(1, 0, 100, -2), "-3", {false, -50, 0}},
        {"bit yes", ParameterEntry{}, "да", {false, 0, 1}},
        {"bit no overrides scale", scaled(1, 0, 100, 1), "нет", {false, 0, 1}},
    };
    for (const auto& c : cases) {
        const AxisRange r = axisRange(c.entry, QString::fromUtf8(c.text));
        EXPECT_EQ(r.automatic, c.expected.automatic) << c.label;
        // An automatic axis takes its ends from the plotted values later, so its limits here mean
        // nothing and are not compared.
        if (!c.expected.automatic) {
            EXPECT_DOUBLE_EQ(r.min, c.expected.min) << c.label;
            EXPECT_DOUBLE_EQ(r.max, c.expected.max) << c.label;
        }
    }
}

// The bit texts must match exactly, capitals included. A number in another separator than the
// given one, the dashes and the words for infinity and not-a-number give no point, so nothing that
// is not finite reaches the chart.
TEST(GraphPlotValue, BitsAsOneAndZeroNumbersWithTheSeparator)
{
    const struct {
        const char* text;
        std::optional<double> y;
    } cases[] = {
        {"да", 1.0},           {"нет", 0.0},          {"87,8", 87.8},         {"-20", -20.0},
        {"1,5E-7", 1.5e-7},    {"", std::nullopt},    {"----", std::nullopt}, {"87.8", std::nullopt},
        {"INF", std::nullopt}, {"NAN", std::nullopt}, {"Да", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plotValue(QString::fromUtf8(c.text), kComma), c.y) << c.text;
}

TEST(GraphFrame, LabelTitleAxisAndPoint)
{
    ParameterTable table;
    ParameterEntry tw = scaled(1, -40, 215, 1);
    tw.ParamTitle = QStringLiteral("Температура ОЖ");
    table.append(tw);
    ParamValueTexts values;
    values.set(1, QStringLiteral("87,8"));

    const GraphFrame f = graphFrame(table, values, 1, kComma);
    EXPECT_EQ(f.label, QStringLiteral("87,8"));
    EXPECT_EQ(f.title, tw.ParamTitle);
    EXPECT_TRUE(f.axis == (AxisRange{false, -40, 215}));
    EXPECT_EQ(f.y, 87.8);

    // Not decoded yet: the label shows the empty text and no point is plotted.
    values.set(1, QString());
    EXPECT_FALSE(graphFrame(table, values, 1, kComma).y);
    // An entry number without an entry is harmless.
    const GraphFrame none = graphFrame(table, values, 5, kComma);
    EXPECT_TRUE(none.title.isEmpty());
    EXPECT_TRUE(none.axis.automatic);
    EXPECT_FALSE(none.y);
}

// Entries 1 and 2 come from the first record and entry 3 from the second, so one selector on entry
// 3 is enough to request the second. Numbers without an entry ask for no record.
TEST(GraphRecords, OnlyTheRecordsTheSelectorsNeed)
{
    ParameterTable table;
    table.append(scaled(1, 0, 1, 1));
    table.append(scaled(1, 0, 1, 1));
    table.append(scaled(2, 0, 1, 1));
    const struct {
        std::array<int, kGraphCount> entries;
        RecordChoice expected;
    } cases[] = {
        {{1, 2, 1}, {true, false}},
        {{3, 3, 3}, {false, true}},
        {{3, 1, 2}, {true, true}},
        {{0, 4, 1000}, {false, false}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(graphRecords(table, c.entries) == c.expected)
            << c.entries[0] << ' ' << c.entries[1] << ' ' << c.entries[2];
}

// An existing choice is kept. An empty list gives -1 even if item 0 was chosen before, as there is
// no item left to point at.
TEST(GraphSelection, FirstItemWhenNoneChosenNothingWithoutItems)
{
    EXPECT_EQ(graphSelection(-1, 5), 0);
    EXPECT_EQ(graphSelection(3, 5), 3);
    EXPECT_EQ(graphSelection(-1, 0), -1);
    EXPECT_EQ(graphSelection(0, 0), -1);
}

} // namespace

#include "livedata/Recording.h"

#include "livedata/LiveCsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

using namespace ketrel;

namespace ketrel
{
void PrintTo(const TimeSpan& s, std::ostream* os)
{
    *os << "[" << s.from << ", " << s.to << "]";
}
void PrintTo(const TracePoint& p, std::ostream* os)
{
    *os << "(" << p.x << ", " << p.y << ")";
}
} // namespace ketrel

namespace
{

// What the live-data writer puts out: a title with a comma, one with a quote, a bit column, a row
// whose record was not read and a cell without a value.
const char* const kOurs =
    "time,seconds,\"Температура охлаждающей жидкости, °C\",\"Режим \"\"Х/Х\"\"\",Обороты,Лямбда\n"
    "2026-12-25T02:12:25.038+00:00,0.010,20,да,1110,0.45\n"
    "2026-12-25T02:12:25.438+00:00,0.410,21,нет,,1.5E-7\n"
    "2026-12-25T02:12:25.838+00:00,0.810,----,----,----,----\n"
    "2026-12-25T02:12:26.238+00:00,1.210,-22.5,да,1200,0.5\n";

std::string withCrLf(std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.insert(at, "\r");
    return text;
}

Recording parse(const std::string& text)
{
    return parseRecording(QByteArray::fromStdString(text));
}

// NaN compares unequal to itself: gaps are compared as gaps.
void expectValues(const std::vector<double>& got, const std::vector<double>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "row " << i << " is " << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << "row " << i;
    }
}

const double kGap = std::nan("");

TEST(Recording, ReadsOurColumnsTimesValuesBitsAndGaps)
{
    // The same file with the line ends a Windows editor leaves.
    for (const std::string& text : {std::string(kOurs), withCrLf(kOurs)}) {
        SCOPED_TRACE(text.find('\r') == std::string::npos ? "\\n" : "\\r\\n");
        const Recording rec = parse(text);
        EXPECT_EQ(rec.stop, RecordingStop::None);
        EXPECT_EQ(rec.stopLine, 0);
        EXPECT_EQ(rec.startedAt, QStringLiteral("2026-12-25T02:12:25.038+00:00"));
        expectValues(rec.seconds, {0.010, 0.410, 0.810, 1.210});
        ASSERT_EQ(rec.columns.size(), 4u);
        EXPECT_EQ(rec.columns[0].title, QStringLiteral("Температура охлаждающей жидкости, °C"));
        EXPECT_EQ(rec.columns[1].title, QStringLiteral("Режим \"Х/Х\""));
        EXPECT_EQ(rec.columns[3].title, QStringLiteral("Лямбда"));
        expectValues(rec.columns[0].values, {20, 21, kGap, -22.5});
        expectValues(rec.columns[1].values, {1, 0, kGap, 1});
        expectValues(rec.columns[2].values, {1110, kGap, kGap, 1200});
        expectValues(rec.columns[3].values, {0.45, 1.5E-7, kGap, 0.5});
        EXPECT_FALSE(rec.columns[0].bits);
        EXPECT_TRUE(rec.columns[1].bits);
        EXPECT_FALSE(rec.columns[2].bits);
    }
}

// The one writer of both front ends, read back.
TEST(Recording, ReadsBackWhatTheLiveWriterWrote)
{
    using namespace std::chrono;
    std::ostringstream out;
    CsvWriter writer(out);
    writer.header(
        {QStringLiteral("Обороты, об/мин"), QStringLiteral("Режим \"Х/Х\""), QStringLiteral("Лямбда")});
    const system_clock::time_point wall{hours(24 * 20447)};
    writer.row(wall, milliseconds(10), {QStringLiteral("1110"), yesText(), QStringLiteral("1.5E-7")});
    writer.row(wall + milliseconds(400), milliseconds(410), {notPolledText(), noText(), QString()});
    const Recording rec = parse(out.str());
    EXPECT_EQ(rec.stop, RecordingStop::None);
    EXPECT_EQ(rec.startedAt, QString::fromStdString(isoTimestamp(wall)));
    expectValues(rec.seconds, {0.010, 0.410});
    ASSERT_EQ(rec.columns.size(), 3u);
    EXPECT_EQ(rec.columns[0].title, QStringLiteral("Обороты, об/мин"));
    EXPECT_EQ(rec.columns[1].title, QStringLiteral("Режим \"Х/Х\""));
    expectValues(rec.columns[0].values, {1110, kGap});
    expectValues(rec.columns[1].values, {1, 0});
    expectValues(rec.columns[2].values, {1.5E-7, kGap});
    EXPECT_TRUE(rec.columns[1].bits);
}

TEST(Recording, ReadsValuesWrittenWithTheCommaSeparator)
{
    const Recording rec = parse("time,seconds,U\n"
                                "2026-12-25T02:12:25.038+03:00,0.010,\"14,2\"\n"
                                "2026-12-25T02:12:25.438+03:00,0.410,\"1,5E-7\"\n");
    expectValues(rec.columns[0].values, {14.2, 1.5E-7});
}

// A file broken after its second row: the rows before stay, and the line that ended it is named.
struct Broken {
    const char* name;
    std::string tail;
    RecordingStop stop;
};

class BrokenRecording : public testing::TestWithParam<Broken>
{
};

TEST_P(BrokenRecording, KeepsTheRowsBeforeAndNamesTheLine)
{
    const std::string head = "time,seconds,A,\"B,\nwith a line end\"\n"
                             "t,0.010,1,2\n"
                             "t,0.410,3,4\n";
    const Recording rec = parse(head + GetParam().tail);
    EXPECT_EQ(rec.stop, GetParam().stop);
    // The title's line end makes the header two lines; the rows are lines 3 and 4.
    EXPECT_EQ(rec.stopLine, 5);
    expectValues(rec.seconds, {0.010, 0.410});
    expectValues(rec.columns[0].values, {1, 3});
    expectValues(rec.columns[1].values, {2, 4});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRecording,
    testing::Values(
        // A pulled plug: the writer stopped inside a number, whose digits so far would be a wrong value.
        Broken{"CutInAValue", "t,0.810,5,11", RecordingStop::CutOff},
        Broken{"CutAfterAComma", "t,0.810,5,", RecordingStop::CutOff},
        Broken{"CutInAQuote", "t,0.810,5,\"1", RecordingStop::CutOff},
        Broken{"FieldMissing", "t,0.810,5\nt,1.210,6,7\n", RecordingStop::FieldCount},
        Broken{"FieldTooMany", "t,0.810,5,6,7\n", RecordingStop::FieldCount},
        Broken{"TimeNotANumber", "t,soon,5,6\n", RecordingStop::BadTime},
        Broken{"TimeGoesBack", "t,0.400,5,6\n", RecordingStop::BadTime}),
    [](const testing::TestParamInfo<Broken>& c) { return c.param.name; });

// The start of a program file: bytes that are no text, with NULs, a comma and a line end in them.
const std::string kBinary("\x7f"
                          "ELF\x02\x01\x01\0\0,\n",
                          11);

struct Unreadable {
    const char* name;
    std::string text;
    RecordingError::Kind kind;
};

class UnreadableRecording : public testing::TestWithParam<Unreadable>
{
};

TEST_P(UnreadableRecording, IsAnError)
{
    try {
        parse(GetParam().text);
        FAIL() << "read without error";
    } catch (const RecordingError& e) {
        EXPECT_EQ(e.kind(), GetParam().kind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableRecording,
    testing::Values(Unreadable{"NoBytes", "", RecordingError::Kind::Empty},
                    Unreadable{"OnlyLineEnds", "\r\n\n", RecordingError::Kind::Empty},
                    Unreadable{"OtherCsv", "a,b,c\n1,2,3\n", RecordingError::Kind::Foreign},
                    Unreadable{"TimeAlone", "time\n1\n", RecordingError::Kind::Foreign},
                    Unreadable{"Binary", kBinary, RecordingError::Kind::Foreign},
                    Unreadable{"HeaderOnly", "time,seconds,A\n", RecordingError::Kind::NoRows},
                    Unreadable{"HeaderCut", "time,seconds,A", RecordingError::Kind::NoRows},
                    Unreadable{"FirstRowCut", "time,seconds,A\nt,0.010,1", RecordingError::Kind::NoRows}),
    [](const testing::TestParamInfo<Unreadable>& c) { return c.param.name; });

TEST(Recording, MissingFileIsAnErrorWithTheSystemsReason)
{
    try {
        loadRecording(QStringLiteral("/nonexistent/drive.csv"));
        FAIL() << "opened";
    } catch (const RecordingError& e) {
        EXPECT_EQ(e.kind(), RecordingError::Kind::CannotOpen);
        EXPECT_FALSE(e.detail().isEmpty());
    }
}

TEST(RecordingCursor, NearestRowAndItsTexts)
{
    const std::vector<double> t{0.0, 0.4, 0.8, 2.0};
    const struct {
        double at;
        int row;
    } cases[] = {{-5, 0}, {0.0, 0}, {0.19, 0}, {0.2, 0}, {0.21, 1}, {0.79, 2}, {1.5, 3}, {99, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(nearestRow(t, c.at), c.row) << "at " << c.at;
    EXPECT_EQ(nearestRow({}, 1.0), -1);

    const Recording rec = parse(kOurs);
    const QChar comma(QLatin1Char(','));
    const std::vector<QString> atRow1{QStringLiteral("21"), QStringLiteral("нет"), QStringLiteral("----"),
                                      QStringLiteral("1,5E-7")};
    const std::vector<QString> atRow3{QStringLiteral("-22,5"), QStringLiteral("да"), QStringLiteral("1200"),
                                      QStringLiteral("0,5")};
    for (std::size_t c = 0; c < rec.columns.size(); ++c) {
        const RecordingColumn& col = rec.columns[c];
        EXPECT_EQ(recordingValueText(col, col.values[1], comma), atRow1[c]);
        EXPECT_EQ(recordingValueText(col, col.values[2], comma), QStringLiteral("----"));
        EXPECT_EQ(recordingValueText(col, col.values[3], comma), atRow3[c]);
    }
}

TEST(RecordingSpan, ZoomKeepsThePointUnderThePointerAndStaysInside)
{
    const TimeSpan whole{0, 100};
    // In by half about 30: 30 stays a third of the way across.
    EXPECT_EQ(zoomSpan({0, 90}, 30, 0.5, whole, 1), (TimeSpan{15, 60}));
    // Out past the start: pushed back inside, length kept.
    EXPECT_EQ(zoomSpan({10, 30}, 25, 2, whole, 1), (TimeSpan{0, 40}));
    // Never beyond the whole, never shorter than the minimum.
    EXPECT_EQ(zoomSpan({20, 80}, 50, 4, whole, 1), whole);
    EXPECT_EQ(zoomSpan({49, 51}, 50, 0.01, whole, 1), (TimeSpan{49.5, 50.5}));
    // A recording shorter than the minimum shows whole.
    EXPECT_EQ(zoomSpan({0, 0.5}, 0.2, 0.5, {0, 0.5}, 1), (TimeSpan{0, 0.5}));

    EXPECT_EQ(panSpan({10, 30}, 5, whole), (TimeSpan{15, 35}));
    EXPECT_EQ(panSpan({10, 30}, -50, whole), (TimeSpan{0, 20}));
    EXPECT_EQ(panSpan({10, 30}, 500, whole), (TimeSpan{80, 100}));

    EXPECT_EQ(wholeSpan({0.01, 5, 3600.2}), (TimeSpan{0.01, 3600.2}));
    EXPECT_EQ(wholeSpan({7}), (TimeSpan{6.5, 7.5}));
}

std::vector<double> range(int n)
{
    std::vector<double> x;
    for (int i = 0; i < n; ++i)
        x.push_back(i);
    return x;
}

TEST(RecordingTrace, KeepsFirstLowestHighestAndLastOfEachPixelColumn)
{
    // Two pixel columns of four rows each over 0..8: [0, 4) and [4, 8); 8 is the row past the end.
    const std::vector<double> x = range(9);
    const std::vector<double> y{5, 9, 1, 6, 2, 2, 2, 2, 7};
    const std::vector<TraceRun> runs = decimateTrace(x, y, {0, 8}, 2, false);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (TraceRun{{0, 5}, {1, 9}, {2, 1}, {3, 6}, {4, 2}, {7, 2}, {8, 7}}));
}

TEST(RecordingTrace, TakesOneRowBeyondEachEndOfTheSpan)
{
    const std::vector<double> x = range(100);
    const std::vector<double> y = x;
    const std::vector<TraceRun> runs = decimateTrace(x, y, {10.5, 20.5}, 1000, false);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].front().x, 10);
    EXPECT_EQ(runs[0].back().x, 21);
    EXPECT_EQ(runs[0].size(), 12u);
}

TEST(RecordingTrace, GapsEndTheLineAndStepsHoldUntilTheNextRow)
{
    const std::vector<double> x = range(7);
    const std::vector<double> y{0, 1, kGap, 1, kGap, kGap, 0};
    EXPECT_EQ(decimateTrace(x, y, {0, 6}, 100, false),
              (std::vector<TraceRun>{{{0, 0}, {1, 1}}, {{3, 1}}, {{6, 0}}}));
    // As steps a value holds until the next row, a gap's row too, so a lone value shows as a line.
    EXPECT_EQ(decimateTrace(x, y, {0, 6}, 100, true),
              (std::vector<TraceRun>{{{0, 0}, {1, 0}, {1, 1}, {2, 1}}, {{3, 1}, {4, 1}}, {{6, 0}}}));
}

TEST(RecordingTrace, TimeWithoutRowsIsAGap)
{
    // Rows every 0.4 s, none from 1.2 to 17.2 s while a page read nothing, then every 0.2 s.
    const std::vector<double> x{0, 0.4, 0.8, 1.2, 17.2, 17.4, 17.6};
    const std::vector<double> y{1, 2, 3, 4, 5, 6, 7};
    const double join = longestJoin(x);
    EXPECT_EQ(join, 2.0);
    EXPECT_EQ(
        decimateTrace(x, y, {0, 17.6}, 1000, false, join),
        (std::vector<TraceRun>{{{0, 1}, {0.4, 2}, {0.8, 3}, {1.2, 4}}, {{17.2, 5}, {17.4, 6}, {17.6, 7}}}));
    // A bit does not hold across it either.
    EXPECT_EQ(
        decimateTrace(x, std::vector<double>(7, 1), {0, 17.6}, 1000, true, join),
        (std::vector<TraceRun>{{{0, 1}, {0.4, 1}, {0.8, 1}, {1.2, 1}}, {{17.2, 1}, {17.4, 1}, {17.6, 1}}}));
    // Slow rows join by their own step: once every 3 s, with one 20 s hole.
    EXPECT_EQ(longestJoin({0, 3, 6, 9, 29, 32}), 15.0);
}

TEST(RecordingTrace, AnHourReducedToThePlotStillHasEveryColumnsExtremes)
{
    // 9000 rows at 0.4 s with gaps, over 600 pixels: each column's lowest and highest survive.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-40, 120);
    std::vector<double> x, y;
    for (int i = 0; i < 9000; ++i) {
        x.push_back(0.4 * i);
        y.push_back(i % 997 < 3 ? kGap : value(random));
    }
    const TimeSpan span{100, 3000};
    const int pixels = 600;
    const std::vector<TraceRun> runs = decimateTrace(x, y, span, pixels, false);
    std::size_t points = 0;
    std::vector<double> low(pixels, INFINITY), high(pixels, -INFINITY);
    for (const TraceRun& run : runs) {
        points += run.size();
        for (const TracePoint& p : run) {
            const auto k = static_cast<long>(std::floor((p.x - span.from) / span.length() * pixels));
            if (k >= 0 && k < pixels) {
                low[static_cast<std::size_t>(k)] = std::min(low[static_cast<std::size_t>(k)], p.y);
                high[static_cast<std::size_t>(k)] = std::max(high[static_cast<std::size_t>(k)], p.y);
            }
        }
    }
    // Four a pixel column, a column cut by a gap counting once for each side, and the rows beyond the ends.
    EXPECT_LE(points, 4u * pixels + 4 * runs.size() + 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto k = static_cast<long>(std::floor((x[i] - span.from) / span.length() * pixels));
        if (k < 0 || k >= pixels || std::isnan(y[i]))
            continue;
        ASSERT_LE(low[static_cast<std::size_t>(k)], y[i]) << "row " << i;
        ASSERT_GE(high[static_cast<std::size_t>(k)], y[i]) << "row " << i;
    }
    // Every gap within the span breaks the line.
    EXPECT_EQ(runs.size(), 8u);
}

} // namespace

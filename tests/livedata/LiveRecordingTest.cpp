// The live-data CSV as both front ends write it, and the window's recording: its rows, its times on
// a virtual clock, and the files it refuses.

#include "livedata/LiveRecording.h"
#include "livedata/LiveCsv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <sstream>

using namespace ketrel;
using namespace std::chrono_literals;

namespace
{

ParameterEntry entryOf(const char* title, int set, int position, int kind, int min = 0, int max = 0,
                       int divisor = 0, int decimals = 0)
{
    ParameterEntry e;
    e.ParamTitle = QString::fromUtf8(title);
    e.ParamSet = set;
    e.ParamPosition = position;
    e.ParamKind = kind;
    e.ParamMin = min;
    e.ParamMax = max;
    e.ParamDivisor = divisor;
    e.ParamDecimals = decimals;
    return e;
}

// Titles that need quoting, a word, a byte with decimals, a bit, an entry beyond the data (an empty
// cell) and one of no record (no column).
ParameterTable sampleTable()
{
    ParameterTable t;
    t.append(entryOf("Обороты, об/мин", 1, 1, 10, 0, 8160, 1, 0));
    t.append(entryOf("Датчик \"А\", В", 1, 3, 9, 0, 255, 100, 2));
    t.append(entryOf("Двигатель", 1, 3, 1));
    t.append(entryOf("Нет в записях", 0, 1, 9, 0, 255, 1, 0));
    t.append(entryOf("Температура", 2, 1, 9, -40, 215, 1, 0));
    t.append(entryOf("Далеко", 2, 5, 10, 0, 255, 1, 0));
    return t;
}

const Bytes kRecord1{0x61, 0xF0, 0x0C, 0x80, 0x80};
const Bytes kRecord2{0x61, 0xF1, 0x80};
const Bytes kRefused{0x7F, 0x21, 0x12};

struct Read {
    int set;
    Bytes answer;
    bool linkUp;
};

struct Tick {
    std::vector<Read> reads;
    const char* cells; // after the time and seconds
};

const Tick kTicks[] = {
    {{{1, kRecord1, true}, {2, kRecord2, true}}, "400,1.28,нет,88,"},
    {{{2, kRecord2, true}}, "----,----,----,88,"},
    // Lost during the second read: the first one's values stand, the other's are marked.
    {{{1, kRecord1, true}, {2, {}, false}}, "400,1.28,нет,----,----"},
    // A refusal that takes the link down is decoded by the window but is no value of a row.
    {{{1, kRefused, false}}, "----,----,----,----,----"},
};

const char* const kHeader =
    "time,seconds,\"Обороты, об/мин\",\"Датчик \"\"А\"\", В\",Двигатель,Температура,Далеко\n";

std::chrono::system_clock::time_point wallAt(int tick)
{
    return std::chrono::system_clock::time_point(1767225600000ms + tick * 250ms);
}

std::string expectedFile()
{
    std::string text = kHeader;
    int i = 0;
    for (const Tick& t : kTicks) {
        text += isoTimestamp(wallAt(i)) + "," + secondsText(i * 250ms) + "," + t.cells + "\n";
        ++i;
    }
    return text;
}

std::string fileText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(cannot read " + path.toStdString() + ")";
    return f.readAll().toStdString();
}

} // namespace

// The CLI's tick (every record read, then a row) and the window's recording give the same bytes.
TEST(LiveCsv, BothFrontEndsWriteTheSameFile)
{
    const ParameterTable table = sampleTable();
    const std::vector<int> columns = liveEntries(table, {true, true});

    std::ostringstream cli;
    {
        CsvWriter csv(cli);
        csv.header(liveTitles(table, columns));
        ParamValueTexts values;
        int i = 0;
        for (const Tick& t : kTicks) {
            RecordChoice read;
            for (const Read& r : t.reads) {
                const bool came = takeRecordForRow(table, r.set, r.answer, r.linkUp, values);
                (r.set == 1 ? read.readSet1 : read.readSet2) = came;
            }
            csv.row(wallAt(i), i * 250ms, liveRowCells(table, columns, values, read));
            ++i;
        }
    }
    EXPECT_EQ(cli.str(), expectedFile());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.csv"));
    VirtualClock clock;
    int tick = 0;
    LiveRecording recording(clock, [&] { return wallAt(tick); });
    ASSERT_EQ(recording.start(path, table), std::nullopt);
    for (const Tick& t : kTicks) {
        recording.beginTick();
        for (const Read& r : t.reads)
            recording.take(r.set, r.answer, r.linkUp);
        // The row's time is the tick's start, not the end of its reads.
        clock.advance(100ms);
        ASSERT_TRUE(recording.endTick());
        clock.advance(150ms);
        ++tick;
    }
    recording.stop();
    EXPECT_EQ(fileText(path), expectedFile());
}

// Rows only for ticks that asked the unit, each on disk as soon as its tick ends; the count and the
// time are the recording's own.
TEST(LiveRecording, RowsOfTicksThatReadTimesAndSummary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("drive.csv"));
    VirtualClock clock;
    LiveRecording recording(clock);
    EXPECT_FALSE(recording.active());
    ASSERT_EQ(recording.start(path, sampleTable()), std::nullopt);
    EXPECT_TRUE(recording.active());
    EXPECT_EQ(fileText(path), kHeader);

    auto rowsOnDisk = [&] {
        const std::string text = fileText(path);
        return std::count(text.begin(), text.end(), '\n') - 1;
    };
    struct Step {
        const char* label;
        std::vector<Read> reads;
        long rows;
    };
    const Step steps[] = {
        {"both records", {{1, kRecord1, true}, {2, kRecord2, true}}, 1},
        {"a page that reads nothing", {}, 1},
        // Another request was in flight: the read was never sent.
        {"a read not sent", {{1, {}, true}}, 1},
        {"reading again", {{1, kRecord1, true}}, 2},
        {"the link lost", {{1, {}, false}}, 3},
    };
    for (const Step& s : steps) {
        recording.beginTick();
        for (const Read& r : s.reads)
            recording.take(r.set, r.answer, r.linkUp);
        EXPECT_TRUE(recording.endTick()) << s.label;
        EXPECT_EQ(recording.rows(), s.rows) << s.label;
        EXPECT_EQ(rowsOnDisk(), s.rows) << s.label;
        clock.advance(400ms);
    }
    EXPECT_EQ(recording.elapsed(), 2000ms);
    // A read outside a tick belongs to no row.
    recording.take(1, kRecord1, true);
    EXPECT_TRUE(recording.endTick());
    EXPECT_EQ(recording.rows(), 3);

    const std::string text = fileText(path);
    EXPECT_NE(text.find(",0.000,400,1.28,нет,88,\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",1.200,400,1.28,нет,----,----\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",1.600,----,----,----,----,----\n"), std::string::npos) << text;

    const LiveRecording::Summary summary = recording.stop();
    EXPECT_FALSE(recording.active());
    EXPECT_EQ(summary.path, path);
    EXPECT_EQ(summary.rows, 3);
    EXPECT_EQ(summary.elapsed, 2000ms);
    recording.beginTick();
    recording.take(1, kRecord1, true);
    EXPECT_TRUE(recording.endTick());
    EXPECT_EQ(fileText(path), text);

    // A new recording into the same file starts it afresh, its time and count from zero.
    ASSERT_EQ(recording.start(path, sampleTable()), std::nullopt);
    EXPECT_EQ(recording.rows(), 0);
    EXPECT_EQ(recording.elapsed(), 0ms);
    EXPECT_EQ(fileText(path), kHeader);
}

TEST(LiveRecording, AFileThatCannotBeWrittenIsRefusedWithItsReason)
{
    QTemporaryDir dir;
    std::vector<QString> paths{dir.filePath(QStringLiteral("no such folder/drive.csv")), dir.path()};
#ifndef _WIN32
    // Opens, but takes no byte: the header's write is what fails.
    paths.push_back(QStringLiteral("/dev/full"));
#endif
    for (const QString& path : paths) {
        LiveRecording recording;
        const auto reason = recording.start(path, sampleTable());
        ASSERT_TRUE(reason.has_value()) << path.toStdString();
        EXPECT_FALSE(reason->empty());
        EXPECT_FALSE(recording.active()) << path.toStdString();
        recording.beginTick();
        recording.take(1, kRecord1, true);
        EXPECT_TRUE(recording.endTick());
        EXPECT_EQ(recording.rows(), 0);
    }
    EXPECT_FALSE(QFile::exists(paths[0]));
}

TEST(LiveRecording, OfferedNameAndStatusText)
{
    EXPECT_EQ(recordingFileName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("ketrel-20260102-030405.csv"));
    const std::pair<Clock::Duration, const char*> cases[] = {
        {0ms, "0:00 · строк: 0"},
        {125999ms, "2:05 · строк: 625"},
        {3600s + 2min + 5s, "1:02:05 · строк: 625"},
    };
    for (const auto& [elapsed, text] : cases)
        EXPECT_EQ(recordingStatusText(elapsed, 625 * (elapsed > 0ms)), QString::fromUtf8(text));
}

/*
 * Holds the sample parameter file against the decoder, the stream record layouts and the signal
 * table in SIGNALS.md. The plain text is read and parsed once for the whole suite, and the tests
 * only read that shared result, so they can run in any order. They check the scrambled copy, the
 * limits of each entry, the text decoded from a hand-made record, and finally the document row by
 * row. Byte positions in entries and document count from 1, while the record bytes are indexed
 * from 0.
 */
#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

using namespace ketrel;

namespace
{

Bytes readData(const char* name)
{
    // KETREL_DATA_DIR must be a string literal, as it is joined to "/" at compile time. A file
    // that can't be opened fails the test but still returns, with empty bytes, since ASSERT can't
    // be used in a function with a result.
    QFile file(QStringLiteral(KETREL_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

class SampleFile : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_plain = readData("tarvo-plain.txt");
        s_parse = parseParameterFile(s_plain);
    }
    static Bytes s_plain;
    static ParameterFileParse s_parse;
};

Bytes SampleFile::s_plain;
ParameterFileParse SampleFile::s_parse;

TEST_F(SampleFile, CommittedFileIsTheScrambledPlainSource)
{
    // Stops here if the plain text could not be read, instead of comparing against scrambled
    // nothing.
    ASSERT_FALSE(s_plain.empty());
    EXPECT_EQ(readData("tarvo.dli"), scrambleParameterFile(s_plain));
}

TEST_F(SampleFile, LoadsWithoutErrorAndEveryEntryDecodes)
{
    ASSERT_FALSE(s_parse.error) << s_parse.error->line << ": " << s_parse.error->text().toStdString();
    const ParameterTable& t = s_parse.table;
    ASSERT_GT(t.count(), 0);
    ASSERT_LE(t.count(), kDecodedEntries);
    const int length1 = recordDataLength(streamRecord1Items());
    const int length2 = recordDataLength(streamRecord2Items());
    // One element longer than the record, so that positions from 1 index it directly; element 0
    // stays unused.
    std::vector<bool> covered1(static_cast<std::size_t>(length1) + 1),
        covered2(static_cast<std::size_t>(length2) + 1);
    for (int i = 1; i <= t.count(); ++i) {
        const ParameterEntry& e = t.entry(i);
        SCOPED_TRACE(e.ParamName.toStdString());
        // These checks are ASSERTs because the set chooses the length and the vector below, and
        // the position indexes that vector: a wrong value would write out of bounds.
        ASSERT_TRUE(e.ParamSet == 1 || e.ParamSet == 2);
        ASSERT_GE(e.ParamKind, kBitFlagFirst);
        ASSERT_LE(e.ParamKind, kWordValue);
        // A word takes two bytes: at position 6 it covers 6 and 7.
        const int last = e.ParamPosition + (e.ParamKind == kWordValue ? 1 : 0);
        ASSERT_GE(e.ParamPosition, 1);
        ASSERT_LE(last, e.ParamSet == 1 ? length1 : length2);
        // Bit flags are exempt from the divisor and range checks.
        if (e.ParamKind > kBitFlagLast) {
            EXPECT_NE(e.ParamDivisor, 0);
            EXPECT_LT(e.ParamMin, e.ParamMax);
            // A word scales each byte on its own, so only Min 0 keeps it a plain 16-bit number.
            if (e.ParamKind == kWordValue) {
                EXPECT_EQ(e.ParamMin, 0);
            }
        }
        EXPECT_FALSE(e.ParamTitle.isEmpty());
        auto& covered = e.ParamSet == 1 ? covered1 : covered2;
        for (int p = e.ParamPosition; p <= last; ++p)
            covered[static_cast<std::size_t>(p)] = true;
    }
    // Each byte of both records must be shown by at least one entry. Several may share a byte, as
    // flags do.
    for (int p = 1; p <= length1; ++p)
        EXPECT_TRUE(covered1[static_cast<std::size_t>(p)]) << "record 1 position " << p;
    for (int p = 1; p <= length2; ++p)
        EXPECT_TRUE(covered2[static_cast<std::size_t>(p)]) << "record 2 position " << p;
}

// The control take-over drives these entries; its value byte is position / (Max - Min) * 255, so
// the displayed value round-trips only with Min 0 and divisor 1.
TEST_F(SampleFile, AdjustableEntries)
{
    const struct {
        int number;
        const char* name;
    } cases[] = {{3, "UOZ"}, {22, "ADS"}, {23, "EGR"}, {24, "FSM"}};
    for (const auto& c : cases) {
        const ParameterEntry& e = s_parse.table.entry(c.number);
        EXPECT_EQ(e.ParamName, QLatin1String(c.name)) << c.number;
        EXPECT_EQ(e.ParamSet, 1) << c.number;
        EXPECT_EQ(e.ParamKind, kByteValue) << c.number;
        EXPECT_EQ(e.ParamMin, 0) << c.number;
        EXPECT_EQ(e.ParamDivisor, 1) << c.number;
    }
    EXPECT_EQ(s_parse.table.entry(3).ParamTitle, QStringLiteral("Угол опережения зажигания, град"));
}

// A record encoded as the signal table says shows the physical values.
TEST_F(SampleFile, DecodesARecordEncodedAsDocumented)
{
    // Index i is position i + 1. Bytes not set below stay 0.
    Bytes record(29, 0);
    record[0] = 90 + 40;        // coolant 90 °C
    record[2] = 15 * 5;         // advance 15°
    record[4] = 142;            // 14.2 V
    // 850 * 8 = 6800, split high byte first into 26 and 144: 26 * 256 + 144 = 6800.
    record[5] = (850 * 8) >> 8; // 850 rpm
    record[6] = (850 * 8) & 0xFF;
    record[8] = static_cast<std::uint8_t>(0.45 * 200); // lambda 0.45 V
    // 3.5 * 256 = 896, which gives the bytes 3 and 128.
    record[9] = (3 * 256 + 128) >> 8;                  // injection 3.5 ms
    record[10] = (3 * 256 + 128) & 0xFF;
    record[26] = 40;   // idle air control 40 steps
    record[27] = 0x03; // engine running, idle
    ParamValueTexts values;
    // The comma passed here is the decimal separator expected in "14,2". Of the flags in 0x03, the
    // two lowest bits are set, so entries 25 and 26 read yes and 27 no. Entry 41 must stay empty
    // after record 1 alone.
    decodeRecord(s_parse.table, 1, record, QLatin1Char(','), values);
    const struct {
        int number;
        const char* text;
    } cases[] = {{1, "90"},  {3, "15"},  {5, "14,2"}, {6, "850"},  {8, "0,45"}, {9, "3,5"},
                 {24, "40"}, {25, "да"}, {26, "да"},  {27, "нет"}, {41, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(values.at(c.number), QString::fromUtf8(c.text)) << c.number;
}

// The signal table that the simulated ECU encodes from must agree with the record layouts and the
// sample file, row by row.
TEST_F(SampleFile, SignalTableMatchesDefinitionsAndFile)
{
    const Bytes doc = readData("SIGNALS.md");
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(doc.data()), static_cast<int>(doc.size()));
    // Captures position, size, hexadecimal identifier, first entry, optional last entry and name.
    // The range is written with an en dash, not a hyphen. Lines of any other form are skipped
    // without an error, so the counts checked below are what reveals a missing row.
    const QRegularExpression row(
        QStringLiteral(R"(^\| (\d+) \| (\d) \| 0x([0-9A-F]{4}) \| (\d+)(?:–(\d+))? \| (\w+) \|)"),
        QRegularExpression::MultilineOption);
    const std::vector<RecordItem>* records[] = {&streamRecord1Items(), &streamRecord2Items()};
    int set = 0;
    std::size_t item = 0;
    int expectedPosition = 1;
    for (auto m = row.globalMatch(text); m.hasNext();) {
        const auto r = m.next();
        const int position = r.captured(1).toInt();
        // Position 1 opens the next record, and the one before it must have used up all its items
        // by then.
        if (position == 1) {
            ASSERT_TRUE(set == 0 || item == records[set - 1]->size()) << "record " << set << " rows missing";
            ++set;
            item = 0;
            expectedPosition = 1;
        }
        ASSERT_LE(set, 2);
        ASSERT_LT(item, records[set - 1]->size());
        const RecordItem& ri = (*records[set - 1])[item++];
        SCOPED_TRACE(r.captured(0).toStdString());
        EXPECT_EQ(position, expectedPosition);
        EXPECT_EQ(r.captured(2).toInt(), ri.size);
        EXPECT_EQ(r.captured(3).toInt(nullptr, 16), ri.commonId);
        // Positions follow from the sizes: after a 2-byte item at 6 the next row must say 8.
        expectedPosition += ri.size;

        const int first = r.captured(4).toInt();
        const int last = r.captured(5).isEmpty() ? first : r.captured(5).toInt();
        for (int n = first; n <= last; ++n) {
            const ParameterEntry& e = s_parse.table.entry(n);
            EXPECT_EQ(e.ParamSet, set) << n;
            EXPECT_EQ(e.ParamPosition, position) << n;
            // A single entry is matched by name. A range describes the flags of one byte, whose
            // kinds count up from 1: in a range starting at 25, entry 27 must have kind 3.
            if (first == last)
                EXPECT_EQ(e.ParamName, r.captured(6)) << n;
            else
                EXPECT_EQ(e.ParamKind, n - first + 1) << n;
        }
    }
    // No further row with position 1 follows record 2, so its completeness is checked here.
    EXPECT_EQ(set, 2);
    EXPECT_EQ(item, streamRecord2Items().size());
}

} // namespace

/*
 * Checks how a record from the ECU becomes the texts of the parameter table, and how the stream
 * picks the records to read. A table entry says where its bytes stand and how to scale them;
 * decoding one entry gives a text, an empty text or nothing, and decoding a record stores the
 * results under the entries' numbers. The difference between empty and nothing matters throughout:
 * an empty text replaces the old value, nothing leaves it standing. The stream tests then cover
 * the choice of records, the interval that follows from it and what a value cell shows for a
 * record that is not being read.
 */
#include "livedata/Decoding.h"
#include "livedata/LiveDataTiming.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ketrel;

namespace
{

const QChar kComma(QLatin1Char(','));

// The scale defaults to zeros because the bit kinds do without one. Kinds 9 and 10 need a divisor,
// as zero leaves them without a value.
ParameterEntry entryOf(int set, int position, int kind, int min = 0, int max = 0, int divisor = 0,
                       int decimals = 0)
{
    ParameterEntry e;
    e.ParamSet = set;
    e.ParamPosition = position;
    e.ParamKind = kind;
    e.ParamMin = min;
    e.ParamMax = max;
    e.ParamDivisor = divisor;
    e.ParamDecimals = decimals;
    return e;
}

// The text of 5 starts with 101 in either bit order, so it shows only at which end the low bits
// stand. INT32_MIN has bit 31 alone set, and its 1 must come last.
TEST(IntToRBin32, LeastSignificantBitFirst)
{
    EXPECT_EQ(IntToRBin32(5), QStringLiteral("101") + QString(29, QLatin1Char('0')));
    EXPECT_EQ(IntToRBin32(0), QString(32, QLatin1Char('0')));
    EXPECT_EQ(IntToRBin32(-1), QString(32, QLatin1Char('1')));
    EXPECT_EQ(IntToRBin32(INT32_MIN), QString(31, QLatin1Char('0')) + QLatin1Char('1'));
}

// One decoding with its expected text. The label also becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct DecodeCase {
    const char* label;
    ParameterEntry entry;
    Bytes data;
    std::optional<const char*> text; // nullopt: nothing is written
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the
// structure's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.label;
}

const DecodeCase kDecodeCases[] = {
    // The worked decodings; the entry stands at position 2 to show that positions count from 1.
    {"CoolantByte", entryOf(1, 2, 9, -40, 215, 1, 0), {0xFF, 0x80}, "88"},
    {"HalfDownToEven", entryOf(1, 2, 9, 0, 255, 2, 0), {0x00, 0x05}, "2"},
    {"HalfUpToEven", entryOf(1, 2, 9, 0, 255, 2, 0), {0x00, 0x07}, "4"},
    {"EngineSpeedWord", entryOf(1, 2, 10, 0, 8160, 1, 0), {0x00, 0x0C, 0x80}, "400"},
    {"WordCountsMinTwice", entryOf(1, 1, 10, -40, 215, 1, 1), {0x80, 0x00}, "87,8"},
    {"BitSet", entryOf(1, 1, 5), {0x10}, "да"},
    {"BitClear", entryOf(1, 1, 5), {0xEF}, "нет"},
    {"BitKind1IsLeastSignificant", entryOf(1, 1, 1), {0x01}, "да"},
    {"BitKind2OfOne", entryOf(1, 1, 2), {0x01}, "нет"},
    {"BitKind8IsMostSignificant", entryOf(1, 1, 8), {0x80}, "да"},
    {"ByteZeroGivesMinOverDiv", entryOf(1, 1, 9, -40, 215, 2, 1), {0x00}, "-20"},
    {"Byte255GivesMaxOverDiv", entryOf(1, 1, 9, -40, 215, 2, 1), {0xFF}, "107,5"},
    {"TwoDecimals", entryOf(1, 1, 9, 0, 100, 1, 2), {100}, "39,22"},
    {"NegativeDecimalsRoundToTens", entryOf(1, 1, 9, 0, 2550, 1, -1), {123}, "1230"},
    {"LowByteOfWord", entryOf(1, 1, 10, 0, 65280, 1, 0), {0x12, 0x34}, "4660"},
    // Beyond the 32-bit range of Max - Min the difference must not wrap.
    {"FullIntRange", entryOf(1, 1, 9, INT32_MIN, INT32_MAX, 1, 0), {0xFF}, "2147483647"},
    {"HugeDecimalsLeaveValueUnrounded", entryOf(1, 1, 9, 0, 255, 4, 400), {0x01}, "0,25"},
    {"KindZeroWritesNothing", entryOf(1, 1, 0, 0, 255, 1, 0), {0x01}, std::nullopt},
    {"KindNegativeWritesNothing", entryOf(1, 1, -48, 0, 255, 1, 0), {0x01}, std::nullopt},
    {"KindAboveTenWritesNothing", entryOf(1, 1, 11, 0, 255, 1, 0), {0x01}, std::nullopt},
    {"ByteBeyondRecordHasNoValue", entryOf(1, 3, 9, 0, 255, 1, 0), {0x01, 0x02}, ""},
    {"BitBeyondRecordHasNoValue", entryOf(1, 3, 1), {0x01, 0x02}, ""},
    {"WordsSecondByteBeyondRecord", entryOf(1, 2, 10, 0, 255, 1, 0), {0x01, 0x02}, ""},
    {"PositionZero", entryOf(1, 0, 9, 0, 255, 1, 0), {0x01}, ""},
    {"NegativePosition", entryOf(1, -5, 9, 0, 255, 1, 0), {0x01}, ""},
    {"EmptyRecord", entryOf(1, 1, 9, 0, 255, 1, 0), {}, ""},
    {"DivisorZeroHasNoValue", entryOf(1, 1, 9, 0, 255, 0, 0), {0x10}, ""},
    {"DivisorZeroWord", entryOf(1, 1, 10, 0, 255, 0, 0), {0x10, 0x00}, ""},
};

class DecodeTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeTest, GivesText)
{
    const DecodeCase& c = GetParam();
    const std::optional<QString> text = decodeParameter(c.entry, c.data, kComma);
    // This has to stop the test on a mismatch, since the text is dereferenced below whenever one
    // is expected.
    ASSERT_EQ(text.has_value(), c.text.has_value());
    if (c.text) {
        EXPECT_EQ(*text, QString::fromUtf8(*c.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& p) { return p.param.label; });

// Odd entries belong to set 1 and even ones to set 2. The limit goes by the entry's number in the
// table and not by a count within the set: entry 101 is only the 51st of set 1, yet stays empty.
TEST(DecodeRecord, OnlyTheFirstHundredEntriesOfTheSet)
{
    ParameterTable table;
    for (int i = 1; i <= 101; ++i)
        table.append(entryOf(i % 2 == 0 ? 2 : 1, 1, 9, 0, 255, 1, 0));
    table.append(entryOf(1, 1, 11, 0, 255, 1, 0)); // 102: never decoded either way
    ParamValueTexts values;
    // An old text in an entry of set 2 shows that decoding set 1 leaves the other set's values
    // alone.
    values.set(2, QStringLiteral("old"));

    decodeRecord(table, 1, {0x2A}, kComma, values);
    EXPECT_EQ(values.at(1), QStringLiteral("42"));
    EXPECT_EQ(values.at(99), QStringLiteral("42"));
    EXPECT_EQ(values.at(2), QStringLiteral("old"));
    EXPECT_TRUE(values.at(101).isEmpty());

    decodeRecord(table, 2, {0x07}, kComma, values);
    EXPECT_EQ(values.at(2), QStringLiteral("7"));
    EXPECT_EQ(values.at(100), QStringLiteral("7"));
    EXPECT_EQ(values.at(1), QStringLiteral("42"));
}

// Kind 0 decodes to nothing, so the earlier text must survive even though the record has a byte at
// that position.
TEST(DecodeRecord, UndefinedKindKeepsPreviousText)
{
    ParameterTable table;
    table.append(entryOf(1, 1, 0));
    ParamValueTexts values;
    values.set(1, QStringLiteral("12,5"));
    decodeRecord(table, 1, {0xFF}, kComma, values);
    EXPECT_EQ(values.at(1), QStringLiteral("12,5"));
}

// Entry numbers run from 1 to 1000. Writing outside them is dropped and reading there gives an
// empty text, so callers need no range check of their own.
TEST(ParamValueTexts, OutsideTheTableIsEmptyAndIgnored)
{
    ParamValueTexts values;
    values.set(0, QStringLiteral("x"));
    values.set(1001, QStringLiteral("x"));
    values.set(1000, QStringLiteral("last"));
    EXPECT_TRUE(values.at(0).isEmpty());
    EXPECT_TRUE(values.at(1001).isEmpty());
    EXPECT_EQ(values.at(1000), QStringLiteral("last"));
}

TEST(RecordResponse, OnlyPositiveKeepsLinkButAnyAnswerIsData)
{
    EXPECT_TRUE(isPositiveRecordResponse({0x61, 0xF0, 0x01}));
    EXPECT_FALSE(isPositiveRecordResponse({0x7F, 0x21, 0x31}));
    EXPECT_FALSE(isPositiveRecordResponse({}));
    // The data is whatever follows the first two bytes, without a look at the kind of answer: the
    // negative answer yields its third byte, and an answer of one byte yields nothing.
    EXPECT_EQ(recordDataOf({0x61, 0xF0, 0x01, 0x02}), (Bytes{0x01, 0x02}));
    EXPECT_EQ(recordDataOf({0x7F, 0x21, 0x31}), (Bytes{0x31}));
    EXPECT_TRUE(recordDataOf({0x61}).empty());
}

TEST(StreamTick, RecordChoiceAndInterval)
{
    // Index 0 reads the first record, 1 the second and 2 both. Any other index, such as -1 for no
    // selection, keeps the previous choice. The longer interval applies only when both are read;
    // reading neither uses the short one.
    const struct {
        int index;
        RecordChoice previous, expected;
        std::chrono::milliseconds interval;
    } cases[] = {
        {0, {false, false}, {true, false}, kStreamIntervalOneRecord},
        {1, {true, true}, {false, true}, kStreamIntervalOneRecord},
        {2, {false, false}, {true, true}, kStreamIntervalBothRecords},
        {-1, {false, true}, {false, true}, kStreamIntervalOneRecord},
        {3, {true, true}, {true, true}, kStreamIntervalBothRecords},
        {-1, {false, false}, {false, false}, kStreamIntervalOneRecord},
    };
    for (const auto& c : cases) {
        const RecordChoice choice = recordChoice(c.index, c.previous);
        EXPECT_TRUE(choice == c.expected) << c.index;
        EXPECT_EQ(streamInterval(choice), c.interval) << c.index;
    }
    // The table above compares against the constants themselves, so their values are pinned here
    // separately.
    EXPECT_EQ(kStreamIntervalOneRecord.count(), 200);
    EXPECT_EQ(kStreamIntervalBothRecords.count(), 400);
}

// Dashes mark a set that is not read while the other one is. With neither read, or for an entry in
// no known set, there is no text to put in the cell.
TEST(StreamTick, ValueCellOfEachSet)
{
    const QString v = QStringLiteral("88");
    const QString dash = QStringLiteral("----");
    const struct {
        int set;
        RecordChoice choice;
        std::optional<QString> cell;
    } cases[] = {
        {1, {true, false}, v},
        {1, {false, true}, dash},
        {1, {true, true}, v},
        {1, {false, false}, std::nullopt},
        {2, {true, false}, dash},
        {2, {false, true}, v},
        {2, {true, true}, v},
        {2, {false, false}, std::nullopt},
        {0, {true, true}, std::nullopt},
    };
    for (const auto& c : cases) {
        ParameterEntry e;
        e.ParamSet = c.set;
        EXPECT_EQ(valueCellText(e, v, c.choice), c.cell)
            << "set " << c.set << " choice " << c.choice.readSet1 << c.choice.readSet2;
    }
}

} // namespace

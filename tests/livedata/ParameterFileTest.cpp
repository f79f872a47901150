/*
 * Feeds small hand-written parameter files to the parser and compares the table and the error it
 * returns, then checks the neighbouring steps on their own: integer conversion, the XOR
 * scrambling, finding the file and reading its bytes. The table-driven cases go from a text
 * literal through bytesOf straight into parseParameterFile, so they are plain text and never pass
 * through the scrambling. An entry starts with "@" for set 1 or "!" for set 2, followed by name,
 * title and position, and, for kinds 9 and 10, four number lines. A failed load still returns a
 * table, so entries and error are checked together. The tests share only constant data and can run
 * in any order.
 */
#include "livedata/ParameterFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

using namespace ketrel;

namespace
{

// Copies by length, not up to a terminator, so NUL bytes and Windows-1251 letters reach the parser
// one byte per char.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The four numbers after the kind are zero in cases whose position line has a dot and a kind other
// than 9, because such entries have no number lines.
struct Expected {
    int set;
    const char* name; // UTF-8
    const char* title;
    // Position and kind come from one line: "12-" gives 12 and kind 10, "7.3" gives 7 and kind 3,
    // and a bare "1" gives 1 and kind 9.
    int position, kind, min, max, divisor, decimals;
};

struct ExpectedError {
    ParameterFileError::Kind kind;
    int line;
    const char* text;
};

// Entries and error are independent: a case may expect both, when a load fails after some entries
// were already complete.
struct LoaderCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* label;
    std::string plain;
    std::vector<Expected> entries;
    std::optional<ExpectedError> error;
};

// Found by googletest through the argument's namespace; without it a failure would print the raw
// bytes of the whole case.
void PrintTo(const LoaderCase& c, std::ostream* os)
{
    *os << c.label;
}

using K = ParameterFileError::Kind;

// After a dot, the kind is the next byte minus 48, with no range check: "3.5" gives 5, "3.0" gives
// 0, a CR gives 13 - 48 = -35, and the end of the data counts as byte 0 and gives -48. Text after
// a "-" suffix is ignored, so "5-abc" is still position 5, kind 10.
const LoaderCase kLoaderCases[] = {
    {"WorkedExample",
     "@TW\r\nCoolant temperature\r\n1\r\n-40\r\n215\r\n1\r\n0\r\n\r\n"
     "@RPM\r\nEngine speed\r\n6-\r\n0\r\n8160\r\n1\r\n0\r\n"
     "!LAMP\r\nMalfunction lamp\r\n3.5\r\n",
     {{1, "TW", "Coolant temperature", 1, 9, -40, 215, 1, 0},
      {1, "RPM", "Engine speed", 6, 10, 0, 8160, 1, 0},
      {2, "LAMP", "Malfunction lamp", 3, 5, 0, 0, 0, 0}},
     std::nullopt},
    {"EmptyFile", "", {}, std::nullopt},
    {"BytesBeforeAndBetweenEntriesSkipped",
     "notes\r\n\r\n@A\r\nT\r\n3.5\r\n\r\nmore text\rLF\n\r\n!B\r\nU\r\n4.1\r\n",
     {{1, "A", "T", 3, 5, 0, 0, 0, 0}, {2, "B", "U", 4, 1, 0, 0, 0, 0}},
     std::nullopt},
    {"MarkersInsideNameAndTitleAreText",
     "@A!@\r\nT@!\r\n2.8\r\n",
     {{1, "A!@", "T@!", 2, 8, 0, 0, 0, 0}},
     std::nullopt},
    {"MarkerInLastByteStartsNoEntry", "@A\r\nT\r\n3.5\r\n@", {{1, "A", "T", 3, 5, 0, 0, 0, 0}}, std::nullopt},
    {"TwoByteFileWithMarkerLast", "x@", {}, std::nullopt},
    // The first look at byte 1 comes before the loop test, so a lone marker starts an entry whose
    // fields all lie beyond the data.
    {"OneByteMarkerFile", "@", {}, ExpectedError{K::NotAnInteger, 1, "'' is not a valid integer value"}},
    {"NoFinalLineEnd",
     "@A\r\nT\r\n1\r\n0\r\n255\r\n1\r\n2",
     {{1, "A", "T", 1, 9, 0, 255, 1, 2}},
     std::nullopt},
    {"NoFinalLineEndAfterBitPosition", "!A\r\nT\r\n9.2", {{2, "A", "T", 9, 2, 0, 0, 0, 0}}, std::nullopt},
    {"LoneCrAndLfBelongToTheField",
     "@A\rB\r\nT\nU\r\n3.5\r\n",
     {{1, "A\rB", "T\nU", 3, 5, 0, 0, 0, 0}},
     std::nullopt},
    {"MarkerAloneGivesEmptyName", "@\r\nT\r\n3.5\r\n", {{1, "", "T", 3, 5, 0, 0, 0, 0}}, std::nullopt},
    // An empty line is no empty field: its CR starts the field, and the following lines shift.
    {"EmptyTitleLineShiftsFields",
     "@A\r\n\r\nT\r\n3.5\r\n",
     {{1, "A", "\r\nT", 3, 5, 0, 0, 0, 0}},
     std::nullopt},
    {"EmptyNumberLineFailsToConvert",
     "@A\r\nT\r\n1\r\n\r\n255\r\n1\r\n0\r\n",
     {},
     ExpectedError{K::NotAnInteger, 4, "'\r\n255' is not a valid integer value"}},
    {"KindSuffixes",
     "@A\r\nT\r\n12-\r\n0\r\n8160\r\n1\r\n0\r\n"
     "@B\r\nT\r\n7.3\r\n"
     "@C\r\nT\r\n5-abc\r\n1\r\n2\r\n3\r\n4\r\n"
     "@D\r\nT\r\n4.9\r\n-5\r\n5\r\n10\r\n1\r\n"
     "@E\r\nT\r\n-5\r\n0\r\n1\r\n1\r\n0\r\n",
     {{1, "A", "T", 12, 10, 0, 8160, 1, 0},
      {1, "B", "T", 7, 3, 0, 0, 0, 0},
      {1, "C", "T", 5, 10, 1, 2, 3, 4},
      {1, "D", "T", 4, 9, -5, 5, 10, 1},
      // The field always takes its first byte, so a leading "-" is a sign, not a suffix.
      {1, "E", "T", -5, 9, 0, 1, 1, 0}},
     std::nullopt},
    {"KindBelowOneStoredAsComputed",
     "@A\r\nT\r\n3.0\r\n@B\r\nT\r\n3.\r\n@C\r\nT\r\n4.",
     {{1, "A", "T", 3, 0, 0, 0, 0, 0},
      {1, "B", "T", 3, 0x0D - 48, 0, 0, 0, 0},
      {1, "C", "T", 4, -48, 0, 0, 0, 0}},
     std::nullopt},
    {"DuplicateNamesBothKept",
     "@A\r\nT1\r\n1.1\r\n@A\r\nT2\r\n1.2\r\n",
     {{1, "A", "T1", 1, 1, 0, 0, 0, 0}, {1, "A", "T2", 1, 2, 0, 0, 0, 0}},
     std::nullopt},
    {"BadNumberEndsLoadKeepingEarlierEntries",
     "@A\r\nT\r\n1.1\r\n!B\r\nU\r\n2\r\n0\r\nx1\r\n1\r\n0\r\n@C\r\nV\r\n1.1\r\n",
     {{1, "A", "T", 1, 1, 0, 0, 0, 0}},
     ExpectedError{K::NotAnInteger, 8, "'x1' is not a valid integer value"}},
    {"TrailingBlankIsAConversionError",
     "@A\r\nT\r\n3 \r\n",
     {},
     ExpectedError{K::NotAnInteger, 3, "'3 ' is not a valid integer value"}},
    {"TitleInWindows1251",
     "@TW\r\n\xD2\xE5\xEC\xEF\xE5\xF0\xE0\xF2\xF3\xF0\xE0 \xCE\xC6\r\n1.1\r\n",
     {{1, "TW", "Температура ОЖ", 1, 1, 0, 0, 0, 0}},
     std::nullopt},
};

class LoaderTest : public testing::TestWithParam<LoaderCase>
{
};

TEST_P(LoaderTest, ParsesTableAndError)
{
    const LoaderCase& c = GetParam();
    const ParameterFileParse parse = parseParameterFile(bytesOf(c.plain));

    // Must stop the test on a mismatch, since the loop below indexes the expected entries by the
    // parsed count.
    ASSERT_EQ(parse.table.count(), static_cast<int>(c.entries.size()));
    // Table entries are numbered from 1, the expected ones from 0.
    for (int i = 1; i <= parse.table.count(); ++i) {
        SCOPED_TRACE(i);
        const ParameterEntry& e = parse.table.entry(i);
        const Expected& x = c.entries[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(e.ParamSet, x.set);
        EXPECT_EQ(e.ParamName, QString::fromUtf8(x.name));
        EXPECT_EQ(e.ParamTitle, QString::fromUtf8(x.title));
        EXPECT_EQ(e.ParamPosition, x.position);
        EXPECT_EQ(e.ParamKind, x.kind);
        EXPECT_EQ(e.ParamMin, x.min);
        EXPECT_EQ(e.ParamMax, x.max);
        EXPECT_EQ(e.ParamDivisor, x.divisor);
        EXPECT_EQ(e.ParamDecimals, x.decimals);
    }
    // Fatal as well: the block below dereferences both errors.
    ASSERT_EQ(parse.error.has_value(), c.error.has_value());
    if (c.error) {
        EXPECT_EQ(parse.error->kind, c.error->kind);
        EXPECT_EQ(parse.error->line, c.error->line);
        EXPECT_EQ(parse.error->text(), QString::fromUtf8(c.error->text));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderTest, testing::ValuesIn(kLoaderCases),
                         [](const testing::TestParamInfo<LoaderCase>& p) { return p.param.label; });

// Builds the shortest kind of entry, three lines with no number lines, so line numbers follow
// directly from the entry count.
std::string bitEntries(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "@N\r\nT\r\n1.1\r\n";
    return s;
}

TEST(LoaderLimits, StopsAtTheThousandthEntry)
{
    const ParameterFileParse parse = parseParameterFile(bytesOf(bitEntries(1001)));
    EXPECT_EQ(parse.table.count(), kMaxParameterEntries);
    ASSERT_TRUE(parse.error);
    EXPECT_EQ(parse.error->kind, K::TooManyEntries);
    EXPECT_EQ(parse.error->line, 3 * 1000 + 1);

    // Exactly 1000 entries is a full table, not an error.
    const ParameterFileParse full = parseParameterFile(bytesOf(bitEntries(1000)));
    EXPECT_EQ(full.table.count(), kMaxParameterEntries);
    EXPECT_FALSE(full.error);
}

TEST(LoaderLimits, RefusesAFileTheBufferCannotHold)
{
    std::string fits = bitEntries(1);
    // Pads with blanks, which the parser skips between entries, so the size reaches the limit
    // while the entry count stays 1.
    fits.resize(static_cast<std::size_t>(kMaxParameterFileSize), ' ');
    const ParameterFileParse ok = parseParameterFile(bytesOf(fits));
    EXPECT_EQ(ok.table.count(), 1);
    EXPECT_FALSE(ok.error);

    // One byte over the limit refuses the whole file: even the entry at its start is not loaded.
    const ParameterFileParse refused = parseParameterFile(bytesOf(fits + " "));
    EXPECT_EQ(refused.table.count(), 0);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, K::FileTooLarge);
}

TEST(LoaderLimits, EntriesWithoutDataReadAsEmpty)
{
    const ParameterFileParse parse = parseParameterFile(bytesOf("@A\r\nT\r\n1\r\n-40\r\n215\r\n1\r\n0\r\n"));
    // With one entry loaded, these are the numbers on both sides of it, the last slot, one past
    // the last, and a negative one; they all read as an empty entry.
    for (int number : {0, 2, 1000, 1001, -1}) {
        const ParameterEntry& e = parse.table.entry(number);
        EXPECT_TRUE(e.ParamName.isEmpty()) << number;
        EXPECT_EQ(e.ParamSet, 0) << number;
        EXPECT_EQ(e.ParamMin, 0) << number;
        EXPECT_EQ(e.ParamMax, 0) << number;
    }
}

TEST(IntegerConversion, OnlyLeadingSpacesSignAndDecimalDigits)
{
    const struct {
        const char* text;
        // No value means the text must be refused, which covers overflow by one at either end as
        // well as malformed text.
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},
        {"  12", 12},
        {"+7", 7},
        {"-40", -40},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"12 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1a", std::nullopt},
        {"\t5", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"- 1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toInt32(QString::fromLatin1(c.text)), c.value) << '"' << c.text << '"';
}

TEST(Scrambling, KeyCoversEveryByteAndUndoesItself)
{
    // The explicit length keeps the NUL and the "z" after it; built from the literal alone, the
    // string would end at the NUL.
    const Bytes plain = bytesOf(std::string("@A\r\n\xC0\x00z", 7));
    const Bytes scrambled = scrambleParameterFile(plain);
    ASSERT_EQ(scrambled.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(scrambled[i], plain[i] ^ kParameterFileKey) << i;
    // XOR with the same key twice restores the byte, so one key serves both directions.
    EXPECT_EQ(unscrambleParameterFile(scrambled), plain);
}

TEST(ParameterFileSearch, OnlyARegularFileInTheGivenDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Finding nothing is reported as an empty path, not as an exception.
    EXPECT_TRUE(findParameterFile(dir.path()).isEmpty());

    // Neither a directory of that name nor a file further down counts.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tarvo.dli")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    QFile deeper(dir.filePath(QStringLiteral("sub/tarvo.dli")));
    ASSERT_TRUE(deeper.open(QIODevice::WriteOnly));
    // Nothing was written, so the later match shows that an empty file counts too.
    deeper.close();
    EXPECT_TRUE(findParameterFile(dir.path()).isEmpty());
    EXPECT_TRUE(
        findParameterFile(dir.filePath(QStringLiteral("sub"))).endsWith(QStringLiteral("sub/tarvo.dli")));
}

TEST(ParameterFileRead, ReadsWholeFileOrRaisesTheOpenError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tarvo.dli"));
    EXPECT_THROW(readParameterFile(path), FileOpenError);
    // An empty path, which is what a failed search returns, ends in the same exception as a
    // missing file.
    EXPECT_THROW(readParameterFile(QString()), FileOpenError);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Opened without text mode, so CR and LF are stored unchanged on any platform; the read must
    // return these bytes as they are, still scrambled or not.
    file.write("\x1c\x0d\x0a", 3);
    file.close();
    EXPECT_EQ(readParameterFile(path), (Bytes{0x1C, 0x0D, 0x0A}));
}

} // namespace

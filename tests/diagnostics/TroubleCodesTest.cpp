/*
 * Checks the path from a trouble code response to the lines shown for it, and the reading of the
 * description file those lines draw on. Table cases feed a response, a variant and file text to
 * the listing and compare outcome and lines. Another table ties each menu item to its variant,
 * requests and record length. File tests use a temporary directory for the size limit and errors,
 * and the last two tests hold the supplied sample file to the format that the search relies on.
 */
#include "diagnostics/TroubleCodes.h"

#include "QtPrinters.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <string>

using namespace ketrel;

namespace
{

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The file contents are searched as Windows-1251 bytes, so expected text written in UTF-8 has to
// be converted before it can stand in for a file.
Bytes cp(const char* utf8)
{
    return unicodeToCp1251(u(utf8));
}

const QString kSep = QString(58, QLatin1Char('-'));

QString count(int n)
{
    return u("Количество обноруженных ошибок: ") + QString::number(n);
}

// One space follows the colon here, while a found description brings its own leading space and so
// shows two. The sample file test uses that difference to tell them apart.
QString unknown(const char* code)
{
    return u("P") + u(code) + u(" : Неизвестная ошибка");
}

// Two clean entries for 0105 and 0300, the first with a P before its code, the second without.
const char* const kCleanFile = "P0105 - Датчик\r\n0300 - Пропуски\r\n";

struct ListingCase {
    const char* name;
    Bytes response;
    TroubleCodeVariant variant;
    const char* file;
    TroubleCodeOutcome outcome;
    QStringList lines;
};

void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class TroubleCodeListingTest : public testing::TestWithParam<ListingCase>
{
};

// The file text is converted here, so the table can hold it as readable UTF-8.
TEST_P(TroubleCodeListingTest, GivesTheLinesOfOneRead)
{
    const ListingCase& c = GetParam();
    const TroubleCodeResult result = troubleCodeLines(c.response, c.variant, cp(c.file));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.lines, c.lines);
}

using V = TroubleCodeVariant;
using O = TroubleCodeOutcome;

// Byte 1 is the count and records start at byte 2. With 58 02 01 05 20 03 00 60, three-byte
// records give 0105 and 0300, while four-byte ones give 0105 and 0060. A refusal's second byte is
// read as the count too, so 7F 18 12 announces 24 errors and lists none. A description runs from
// the first space found six or more bytes past the start of the code up to the line end: in "0105
// - x" that is the space before x. Each place where the code occurs adds a line, so lines can
// outnumber records.
INSTANTIATE_TEST_SUITE_P(
    Cases, TroubleCodeListingTest,
    testing::Values(
        ListingCase{"CountZero",
                    {0x58, 0x00},
                    V::ObdFull,
                    kCleanFile,
                    O::NoCodes,
                    {kSep, u("Ошибок не обнаружено..")}},
        ListingCase{"EmptyResponse", {}, V::ObdFull, kCleanFile, O::NotConfirmed, {}},
        ListingCase{
            "OtherService", {0x50, 0x01, 0x01, 0x05, 0x00}, V::ObdFull, kCleanFile, O::NotConfirmed, {}},
        // A service byte alone holds no count to read.
        ListingCase{"ServiceByteOnly", {0x58}, V::ObdFull, kCleanFile, O::NotConfirmed, {}},
        ListingCase{"TwoCodesObdFull",
                    {0x58, 0x02, 0x01, 0x05, 0x20, 0x03, 0x00, 0x60},
                    V::ObdFull,
                    kCleanFile,
                    O::CodesListed,
                    {kSep, count(2), u("P0105 :  Датчик"), u("P0300 :  Пропуски")}},
        ListingCase{"TwoCodesKorea",
                    {0x58, 0x02, 0x01, 0x05, 0x20, 0x03, 0x00, 0x60},
                    V::Korea,
                    kCleanFile,
                    O::CodesListed,
                    {kSep, count(2), u("P0105 :  Датчик"), unknown("0060")}},
        ListingCase{"NegativeResponseAcceptedButHoldsNoRecord",
                    {0x7F, 0x18, 0x12},
                    V::ObdFull,
                    kCleanFile,
                    O::CodesListed,
                    {kSep, count(0x18)}},
        // Korea's record needs only its code bytes in the response, not its two trailing bytes.
        ListingCase{"CountBeyondResponseObdFull",
                    {0x58, 0x03, 0x01, 0x05, 0x00, 0x03},
                    V::ObdFull,
                    kCleanFile,
                    O::CodesListed,
                    {kSep, count(3), u("P0105 :  Датчик")}},
        ListingCase{"CountBeyondResponseKorea",
                    {0x59, 0x03, 0x01, 0x05, 0x00, 0x00, 0x03, 0x00},
                    V::Korea,
                    kCleanFile,
                    O::CodesListed,
                    {kSep, count(3), u("P0105 :  Датчик"), u("P0300 :  Пропуски")}},
        ListingCase{"TwoMatchesInFileOrder",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "P0105 - Первый\r\nP0200 - Другой\r\nP0105 - Второй\r\n",
                    O::CodesListed,
                    {kSep, count(1), u("P0105 :  Первый"), u("P0105 :  Второй")}},
        // The search for the space crosses the line end and takes the next entry's text.
        ListingCase{"MatchInsideAnotherDescription",
                    {0x58, 0x01, 0x03, 0x00, 0x00},
                    V::ObdFull,
                    "P0105 - см. 0300\r\nP0300 - Пропуски\r\n",
                    O::CodesListed,
                    {kSep, count(1), u("P0300 :  - Пропуски"), u("P0300 :  Пропуски")}},
        ListingCase{"OverlappingPlacesEachCount",
                    {0x58, 0x01, 0x00, 0x00, 0x00},
                    V::ObdFull,
                    "00000 - x\r\n",
                    O::CodesListed,
                    {kSep, count(1), u("P0000 :  x"), u("P0000 :  x")}},
        ListingCase{"LowerCaseDoesNotMatch",
                    {0x58, 0x01, 0x01, 0xAB, 0x00},
                    V::ObdFull,
                    "P01ab - Датчик\r\n",
                    O::CodesListed,
                    {kSep, count(1), unknown("01AB")}},
        ListingCase{"EmptyFile",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "",
                    O::CodesListed,
                    {kSep, count(1), unknown("0105")}},
        ListingCase{"ThreeByteFile",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "010",
                    O::CodesListed,
                    {kSep, count(1), unknown("0105")}},
        ListingCase{"LetterIsAlwaysP",
                    {0x58, 0x01, 0xC1, 0x2A, 0x00},
                    V::ObdFull,
                    "",
                    O::CodesListed,
                    {kSep, count(1), unknown("C12A")}},
        ListingCase{"UpperCaseHexMatches",
                    {0x58, 0x01, 0xC1, 0x2A, 0x00},
                    V::ObdFull,
                    "PC12A - Цепь\r\n",
                    O::CodesListed,
                    {kSep, count(1), u("PC12A :  Цепь")}},
        // Where the file ends first, the description is what the file still holds.
        ListingCase{"CodeAtEndOfFile",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "xx0105",
                    O::CodesListed,
                    {kSep, count(1), u("P0105 : ")}},
        ListingCase{"NoSpaceAfterCode",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "0105 -Датчик\r\n",
                    O::CodesListed,
                    {kSep, count(1), u("P0105 : ")}},
        ListingCase{"NoLineEndAfterDescription",
                    {0x58, 0x01, 0x01, 0x05, 0x00},
                    V::ObdFull,
                    "0105 - Датчик\r",
                    O::CodesListed,
                    {kSep, count(1), u("P0105 :  Датчик\r")}}),
    [](const testing::TestParamInfo<ListingCase>& p) { return std::string(p.param.name); });

// Two four-byte records give 0105 and 0300. The first code occurs twice in the file and yields two
// lines under one index, the second yields the unknown-error line, and an index past the last
// record gives an empty list.
TEST(TroubleCodeListing, GroupsLinesByRecordForRepaintAfterEach)
{
    const TroubleCodeListing listing({0x59, 0x02, 0x01, 0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, V::Korea,
                                     cp("0105 - А\r\n0105 - Б\r\n"));
    // Has to hold before the indexed checks below mean anything, so a wrong count ends the test.
    ASSERT_EQ(listing.recordCount(), 2);
    EXPECT_EQ(listing.recordLines(0), QStringList({u("P0105 :  А"), u("P0105 :  Б")}));
    EXPECT_EQ(listing.recordLines(1), QStringList{unknown("0300")});
    EXPECT_TRUE(listing.recordLines(2).isEmpty());
}

struct VariantCase {
    // Menu position. Of the values tried, 1 alone selects Korea; 0, 2 and the negative -1 all give
    // ObdFull.
    int item;
    TroubleCodeVariant variant;
    Bytes read;
    Bytes clear;
    // Distance in bytes from one code to the next in a response, counting the two code bytes
    // themselves.
    std::size_t recordLength;
};

class TroubleCodeVariantTest : public testing::TestWithParam<VariantCase>
{
};

// The requests and length are taken from the variant that the item produced, not from the expected
// one, so this covers the whole chain from a menu choice.
TEST_P(TroubleCodeVariantTest, ChoiceGivesRequestsAndRecordLength)
{
    const VariantCase& c = GetParam();
    const TroubleCodeVariant variant = troubleCodeVariant(c.item);
    EXPECT_EQ(variant, c.variant);
    EXPECT_EQ(troubleCodeReadRequest(variant), c.read);
    EXPECT_EQ(troubleCodeClearRequest(variant), c.clear);
    EXPECT_EQ(troubleCodeRecordLength(variant), c.recordLength);
}

INSTANTIATE_TEST_SUITE_P(
    Items, TroubleCodeVariantTest,
    testing::Values(VariantCase{0, V::ObdFull, {0x18, 0x00, 0x00, 0x00}, {0x14, 0x00, 0x00}, 3},
                    VariantCase{1, V::Korea, {0x19, 0xDA, 0xFF, 0x00}, {0x14, 0xFF, 0x00}, 4},
                    VariantCase{2, V::ObdFull, {0x18, 0x00, 0x00, 0x00}, {0x14, 0x00, 0x00}, 3},
                    VariantCase{-1, V::ObdFull, {0x18, 0x00, 0x00, 0x00}, {0x14, 0x00, 0x00}, 3}));

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory of its
// own, removed again when the fixture is destroyed.
class TroubleCodeFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Returns the path for reading back. The file is closed when the local QFile is destroyed on
    // return, so the buffered content is on disk before the caller opens it.
    QString write(const QByteArray& content)
    {
        const QString path = m_dir.filePath(QStringLiteral("errors.txt"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir m_dir;
};

// Calls the reader without a path, so its default name has to match the errors.txt that write()
// creates.
TEST_F(TroubleCodeFileTest, ReadsTheRelativeNameFromTheCurrentDirectory)
{
    write("0105 - x\r\n");
    const QString previous = QDir::currentPath();
    // If the switch fails the test has to stop, or the read would look in some other directory.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const Bytes content = readTroubleCodeFile();
    // The current directory belongs to the whole process and m_dir is deleted after this test, so
    // later tests would otherwise start in a directory that is gone.
    QDir::setCurrent(previous);
    EXPECT_EQ(content, cp("0105 - x\r\n"));
}

// Together with the next test this fixes the limit as inclusive: a file of exactly the capacity is
// read whole, and one byte more is refused, not cut short.
TEST_F(TroubleCodeFileTest, ReadsAFileOfExactlyTheCapacity)
{
    const QString path = write(QByteArray(int(kTroubleCodeFileCapacity), 'x'));
    EXPECT_EQ(readTroubleCodeFile(path).size(), kTroubleCodeFileCapacity);
}

TEST_F(TroubleCodeFileTest, RefusesALargerFileNamingIt)
{
    const QString path = write(QByteArray(int(kTroubleCodeFileCapacity) + 1, 'x'));
    try {
        readTroubleCodeFile(path);
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // and is reported by GoogleTest as a failure.
        FAIL() << "no error for a file beyond the capacity";
    } catch (const TroubleCodeFileError& e) {
        EXPECT_NE(std::string(e.what()).find("errors.txt"), std::string::npos) << e.what();
    }
}

// Does not call write(), so the directory is still empty and the name leads nowhere.
TEST_F(TroubleCodeFileTest, MissingFileRaisesAnErrorNamingIt)
{
    try {
        readTroubleCodeFile(m_dir.filePath(QStringLiteral("errors.txt")));
        FAIL() << "no error for a missing file";
    } catch (const TroubleCodeFileError& e) {
        EXPECT_NE(std::string(e.what()).find("errors.txt"), std::string::npos) << e.what();
    }
}

// The sample file that comes with the program.
class SampleTroubleCodeFile : public testing::Test
{
protected:
    // KETREL_DATA_DIR has to be a string literal, because it is joined to "/errors.txt" at compile
    // time. If the file cannot be read, the exception fails the test before its body runs.
    void SetUp() override { m_bytes = readTroubleCodeFile(QStringLiteral(KETREL_DATA_DIR "/errors.txt")); }
    Bytes m_bytes;
};

TEST_F(SampleTroubleCodeFile, HoldsCleanEntriesOnly)
{
    const QString text = cp1251ToUnicode(m_bytes);
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    QStringList entries = text.split(QStringLiteral("\r\n"));
    // The text ends with a line end, so the split leaves an empty last piece that is no entry. The
    // check above guarantees that it is there to remove.
    entries.removeLast();
    EXPECT_GE(entries.size(), 40);
    // The description has to begin with a Cyrillic letter; Ё and ё are listed separately because
    // they lie outside the range А to я. The group captures the four hex digits without the P,
    // just as the listing searches for them.
    const QRegularExpression clean(u("^P([0-9A-F]{4}) - [А-яЁё][^\\r\\n]*$"));
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = clean.match(entry);
        ASSERT_TRUE(match.hasMatch()) << entry.toStdString();
        // A code text anywhere else in the file would add a stray line to that code's listing.
        EXPECT_EQ(text.count(match.captured(1)), 1) << entry.toStdString();
    }
}

TEST_F(SampleTroubleCodeFile, ExplainsEveryCodeTheSimulatedUnitStores)
{
    const Bytes simulated[] = {{0x01, 0x02}, {0x01, 0x17}, {0x03, 0x00},
                               {0x03, 0x35}, {0x05, 0x05}, {0x16, 0x02}};
    for (const Bytes& code : simulated) {
        const QStringList lines = troubleCodeDescriptionLines(code[0], code[1], m_bytes);
        // Ends in two spaces, which the unknown-error line does not have, so that line cannot pass
        // as a description.
        const QString prefix = u("P") + troubleCodeText(code[0], code[1]) + u(" :  ");
        // Exactly one line means that the code is found at a single place, and it makes the access
        // to lines[0] below valid.
        ASSERT_EQ(lines.size(), 1) << prefix.toStdString();
        EXPECT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
        // The prefix has 9 characters, so a line needs at least 20 to pass, which rules out an
        // empty or very short description.
        EXPECT_GT(lines[0].size(), prefix.size() + 10) << lines[0].toStdString();
    }
}

} // namespace

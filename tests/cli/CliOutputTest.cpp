// The command-line front end's pure parts: arguments, reports, the CSV and the terminal table.

#include "cli/Arguments.h"
#include "cli/CheckOutput.h"
#include "cli/Commands.h"
#include "cli/LiveOutput.h"
#include "cli/Reports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <regex>
#include <sstream>

using namespace ketrel;
using namespace ketrel::cli;

namespace
{

// Copies byte for byte, with no text conversion, so a "\r\n" in the literal reaches the parser as
// two bytes, just as it would from a file.
Bytes ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One row of the argument table. The name becomes the suffix of the test's name through the lambda
// of the instantiation, so it must be unique and made of letters, digits and underscores.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    ParsedArguments::Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArgumentOutcomes : public testing::TestWithParam<ArgumentCase>
{
};

TEST_P(ArgumentOutcomes, Outcome)
{
    // The list starts with what follows the program's name: an empty list stands for a bare call,
    // and there is no argv[0] to skip.
    const ParsedArguments parsed = parseArguments(GetParam().args);
    EXPECT_EQ(parsed.outcome, GetParam().outcome) << parsed.text;
    // A wrong call must also carry the synopsis. Help and version share the outcome Help, so their
    // texts are told apart in the tests further down.
    if (parsed.outcome == ParsedArguments::Outcome::Usage) {
        EXPECT_NE(parsed.text.find("usage: ketrel-cli"), std::string::npos);
    }
}

using O = ParsedArguments::Outcome;
// The rows go in near pairs, so that a change in one rule shows up: --seconds is refused for codes
// and check but belongs to live, and -y is taken by clear-codes while --yes is refused for live.
// "3s" guards against a conversion that stops at the first bad character and would take it for 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentOutcomes,
    testing::Values(
        ArgumentCase{"nothing", {}, O::Usage}, ArgumentCase{"unknown_command", {"cods"}, O::Usage},
        ArgumentCase{"unknown_option", {"codes", "--verbose"}, O::Usage},
        ArgumentCase{"option_of_another_command", {"codes", "--seconds", "3"}, O::Usage},
        ArgumentCase{"yes_outside_clear", {"live", "--yes"}, O::Usage},
        ArgumentCase{"port_without_name", {"codes", "--port"}, O::Usage},
        ArgumentCase{"bad_protocol", {"--protocol", "kwp", "codes"}, O::Usage},
        ArgumentCase{"bad_records", {"live", "--records", "3"}, O::Usage},
        ArgumentCase{"zero_seconds", {"live", "--seconds", "0"}, O::Usage},
        ArgumentCase{"seconds_not_a_number", {"live", "--seconds", "3s"}, O::Usage},
        ArgumentCase{"two_commands", {"codes", "id"}, O::Usage},
        ArgumentCase{"flag_with_value", {"codes", "--json=yes"}, O::Usage},
        ArgumentCase{"help", {"--help"}, O::Help}, ArgumentCase{"version", {"--version"}, O::Help},
        ArgumentCase{"command_help", {"live", "--help"}, O::Help}, ArgumentCase{"codes", {"codes"}, O::Run},
        ArgumentCase{"id_json", {"id", "--json"}, O::Run},
        ArgumentCase{"check_json", {"check", "--json"}, O::Run},
        ArgumentCase{"check_has_no_seconds", {"check", "--seconds", "3"}, O::Usage},
        ArgumentCase{"clear_yes", {"clear-codes", "-y"}, O::Run},
        ArgumentCase{"options_after_command", {"live", "--port", "SIM", "--records=both"}, O::Run}),
    [](const testing::TestParamInfo<ArgumentCase>& p) { return std::string(p.param.name); });

TEST(Arguments, TakeEveryOptionAndEachCommandHasItsHelp)
{
    // Mixes both ways to give a value, "--port X" and "--protocol=X", and puts options on both
    // sides of the command, since the parser must accept them in either place.
    const ParsedArguments parsed =
        parseArguments({"--port", "/dev/ttyUSB0", "--protocol=obd-full", "--folder", "/opt/ketrel", "live",
                        "--records", "2", "--csv", "drive.csv", "--seconds", "1.5"});
    ASSERT_EQ(parsed.outcome, O::Run) << parsed.text;
    const Invocation& inv = parsed.invocation;
    EXPECT_EQ(inv.port, "/dev/ttyUSB0");
    EXPECT_EQ(inv.protocol, TroubleCodeVariant::ObdFull);
    EXPECT_EQ(inv.folder, "/opt/ketrel");
    EXPECT_EQ(inv.command, Command::Live);
    // The first flag stands for record 1 and the second for record 2, so "2" alone turns the first
    // one off instead of adding to the default {true, false}.
    EXPECT_EQ(inv.records, (RecordChoice{false, true}));
    EXPECT_EQ(inv.csvPath, std::optional<std::string>("drive.csv"));
    // The value is given in seconds with a fraction and kept in whole milliseconds: 1.5 becomes
    // 1500. Rounding to seconds first would lose the half.
    EXPECT_EQ(inv.duration, std::optional<std::chrono::milliseconds>(1500));

    // The window's defaults: COM1, Korea, record 1, the current folder.
    const Invocation defaults = parseArguments({"codes"}).invocation;
    EXPECT_EQ(defaults.port, "COM1");
    EXPECT_EQ(defaults.protocol, TroubleCodeVariant::Korea);
    EXPECT_EQ(defaults.records, (RecordChoice{true, false}));
    EXPECT_EQ(defaults.folder, ".");

    // Looks for "] codes" and the like: the closing bracket of an optional argument directly
    // before the command's name. The bare name could match elsewhere in the text and prove
    // nothing.
    for (const char* command : {"codes", "clear-codes", "id", "live"}) {
        const std::string help = parseArguments({command, "--help"}).text;
        EXPECT_NE(help.find(std::string("] ") + command), std::string::npos) << help;
    }
}

TEST(Arguments, VersionIsTheProjectsOwn)
{
    // The three pieces are joined by the compiler, so KETREL_VERSION has to be defined as a quoted
    // string. A bare number would not compile here.
    EXPECT_EQ(parseArguments({"--version"}).text, "ketrel-cli " KETREL_VERSION "\n");
    EXPECT_EQ(parseArguments({"codes", "--version"}).text, "ketrel-cli " KETREL_VERSION "\n");
}

// The folder columns hold names of fixture folders, not paths; the test body turns them into paths
// below a temporary root. An empty installed name stands for having no installed folder.
struct FolderCase {
    const char* name;
    const char* current; // a folder of the fixture
    bool given;          // as --folder
    const char* installed;
    const char* expected;
    // Whether a note to the user is expected. In the table it is true in just the rows where the
    // choice moves from the current folder to the installed one.
    bool noted;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class DataFolderChoice : public testing::TestWithParam<FolderCase>
{
};

// Folders holding: both files, only tarvo.dli, only errors.txt, nothing.
TEST_P(DataFolderChoice, CurrentThenInstalled)
{
    QTemporaryDir root;
    // Opening for writing is enough to create a file of zero length. The choice therefore has to
    // rest on the files being there, not on what they hold.
    const auto make = [&](const QString& name, QStringList files) {
        QDir(root.path()).mkpath(name);
        for (const QString& file : files) {
            QFile f(root.filePath(name + QLatin1Char('/') + file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
    };
    make(QStringLiteral("both"), {QStringLiteral("tarvo.dli"), QStringLiteral("errors.txt")});
    make(QStringLiteral("dli"), {QStringLiteral("tarvo.dli")});
    make(QStringLiteral("errors"), {QStringLiteral("errors.txt")});
    make(QStringLiteral("empty"), {});
    // An empty name must stay an empty string. Passed through filePath it would give the root
    // folder, and the case without an installed folder would test something else.
    const auto path = [&](const char* name) {
        return *name ? root.filePath(QString::fromLatin1(name)).toStdString() : std::string();
    };

    const FolderCase& c = GetParam();
    Invocation inv;
    inv.folder = path(c.current);
    inv.folderGiven = c.given;
    // The folder is changed in place and the return value is just the optional note, so both have
    // to be checked: a silent switch to the installed folder would leave the user unaware of which
    // data is used.
    const auto note = chooseDataFolder(inv, path(c.installed));
    EXPECT_EQ(inv.folder, path(c.expected));
    ASSERT_EQ(note.has_value(), c.noted);
    if (note) {
        EXPECT_NE(note->find(path(c.installed)), std::string::npos) << *note;
    }
}

// One of the two files is enough to keep the current folder, even when the installed one has both:
// "errors" against "both" gives "errors". A folder given by option wins even if it is empty, and
// with no file in either place the current folder stays, without a note.
INSTANTIATE_TEST_SUITE_P(
    Table, DataFolderChoice,
    testing::Values(FolderCase{"given_folder_as_it_is", "empty", true, "both", "empty", false},
                    FolderCase{"current_with_both", "both", false, "dli", "both", false},
                    FolderCase{"current_with_parameter_file", "dli", false, "both", "dli", false},
                    FolderCase{"current_with_code_texts", "errors", false, "both", "errors", false},
                    FolderCase{"installed_when_current_is_empty", "empty", false, "both", "both", true},
                    FolderCase{"installed_with_one_file", "empty", false, "errors", "errors", true},
                    FolderCase{"current_when_neither_has_them", "empty", false, "empty", "empty", false},
                    FolderCase{"no_installed_folder", "empty", false, "", "empty", false}),
    [](const testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

TEST(PortOpenMessage, GivesTheReasonAndForPermissionTheGroup)
{
    // The second argument is the system's error number, from which the readable reason comes. The
    // first, "x", is not what these checks look for.
    const std::string denied = portOpenMessage("/dev/ttyUSB0", SerialOpenError("x", EACCES));
    EXPECT_NE(denied.find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(denied.find("Permission denied"), std::string::npos);
    EXPECT_NE(denied.find("usermod -aG dialout"), std::string::npos);

    // The counterpart of the case above: advice about group membership would mislead when the port
    // does not exist, so the hint must be absent for ENOENT.
    const std::string missing = portOpenMessage("COM3", SerialOpenError("x", ENOENT));
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(missing.find("dialout"), std::string::npos);
}

// Codes 0105 (Korea records: code, status, occurrences), 0300 and 1234, with a file where 0300 also
// stands inside the description of 0105, before its own entry.
const Bytes kKoreaResponse{0x59, 0x03, 0x01, 0x05, 0x20, 0x01, 0x03,
                           0x00, 0xE0, 0x02, 0x12, 0x34, 0x60, 0x01};
// A plain search for "0300" hits the first line, inside the text of P0105, which is the trap the
// JSON test needs. 1234 has no line at all and so tests the code without a description. In the
// response above, each code takes four bytes after 59 and the count: 01 05 20 01 is code 0105,
// status 0x20, one occurrence.
const Bytes kFile = ascii("P0105 - Sensor circuit, see also 0300\r\nP0300 - Misfire\r\n");

// What the simulators cannot show: a USB adapter's chip and its latency timer.
TEST(CheckOutput, UsbAdapterLineNamesTheChipAndWhatToDoAboutTheLatencyTimer)
{
    // The report is filled by hand, as a finished check would leave it, and only turned into text
    // here; no port is opened.
    AdapterCheckReport report;
    report.verdict = CheckVerdict::UnitAnswered;
    report.portName = "/dev/ttyUSB0";
    UsbAdapter usb;
    usb.vendorId = "0403";
    usb.productId = "6001";
    usb.manufacturer = "FTDI";
    usb.product = "FT232R USB UART";
    usb.driver = "ftdi_sio";
    usb.chip = "FTDI";
    usb.latencyTimerPath = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
    usb.latencyTimerMs = 16;
    report.usb = usb;
    report.latencyBefore = 16;
    // The step carries no more than its kind and result. The adapter's details come from the
    // report, which is why checkStepLine takes both.
    const CheckStepReport warned{CheckStep::UsbAdapter, StepResult::Warning, {}, {}};
    const std::string line = checkStepLine(report, warned);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests that the line begins with "warn".
    EXPECT_EQ(line.rfind("warn", 0), 0u) << line;
    for (const char* part : {"USB adapter: FTDI (0403:6001 FTDI FT232R USB UART, driver ftdi_sio)",
                             "latency timer 16 ms and it could not be lowered",
                             "echo 1 > /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;

    // The old value stays in latencyBefore while the adapter's own field takes the new one. The
    // line needs both to say "from 16 to 1".
    report.latencyLowered = true;
    report.usb->latencyTimerMs = 1;
    const std::string lowered = checkStepLine(report, {CheckStep::UsbAdapter, StepResult::Passed, {}, {}});
    EXPECT_NE(lowered.find("latency timer lowered from 16 to 1 ms"), std::string::npos) << lowered;

    // Reuses the warning made earlier, although the timer now counts as lowered. The JSON must
    // give the step's stored result and the adapter's stored value as they are, without deriving
    // one from the other.
    report.steps = {warned};
    const QJsonDocument json = QJsonDocument::fromJson(checkJson(report));
    EXPECT_EQ(json[QStringLiteral("usb")][QStringLiteral("chip")].toString(), QStringLiteral("FTDI"));
    EXPECT_EQ(json[QStringLiteral("usb")][QStringLiteral("latencyTimerMs")].toInt(), 1);
    // Null tells a reader that the echo was not measured, which a 0 could not. An absent key would
    // fail here too, since Qt treats an undefined value as different from null.
    EXPECT_TRUE(json[QStringLiteral("echoMs")].isNull()) << "not reached";
    EXPECT_EQ(json[QStringLiteral("steps")][0][QStringLiteral("result")].toString(),
              QStringLiteral("warning"));
}

TEST(CheckOutput, PermissionErrorGivesTheDialoutHintUnderItsStep)
{
    AdapterCheckReport report;
    report.portName = "/dev/ttyUSB0";
    report.openError = "open /dev/ttyUSB0";
    report.systemError = EACCES;
    report.steps = {{CheckStep::OpenPort, StepResult::Failed, {}, {}}};
    const std::vector<std::string> lines = checkLines(report);
    // One string for the step and one for the verdict. The hint does not count as a line of its
    // own, because it sits inside the first string after a newline. The check must stop the test,
    // as both elements are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("cannot open the port /dev/ttyUSB0: Permission denied"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\n                   Serial devices belong to the group dialout"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "verdict: the port cannot be opened");
}

TEST(CodesReport, LinesAreTheWindowsAndJsonNamesTheOwnEntry)
{
    const CodesReport report = codesReport(kKoreaResponse, TroubleCodeVariant::Korea, kFile);
    // The printed lines are compared with the shared function's result, so the command line cannot
    // drift away from that text unnoticed.
    EXPECT_EQ(report.lines, troubleCodeLines(kKoreaResponse, TroubleCodeVariant::Korea, kFile).lines);

    const QJsonDocument doc = QJsonDocument::fromJson(codesJson(report));
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc[QStringLiteral("count")].toInt(), 3);
    const QJsonArray codes = doc[QStringLiteral("codes")].toArray();
    ASSERT_EQ(codes.size(), 3);
    EXPECT_EQ(codes[0][QStringLiteral("code")].toString(), QStringLiteral("P0105"));
    EXPECT_EQ(codes[0][QStringLiteral("description")].toString(),
              QStringLiteral("Sensor circuit, see also 0300"));
    // The status is a JSON number, not hex text: 0x20 is written as 32 and, for the next code,
    // 0xE0 as 224.
    EXPECT_EQ(codes[0][QStringLiteral("status")].toInt(), 0x20);
    // The window lists 0300 twice, the match in 0105's text first; JSON takes its own line.
    EXPECT_EQ(codes[1][QStringLiteral("description")].toString(), QStringLiteral("Misfire"));
    EXPECT_EQ(codes[1][QStringLiteral("status")].toInt(), 0xE0);
    // 1234 is in the response but not in the file. The description is then null, so a script can
    // tell it from an empty text.
    EXPECT_TRUE(codes[2][QStringLiteral("description")].isNull());
}

TEST(CodesReport, WithoutTheFileEveryCodeStandsAlone)
{
    // In this variant a code takes three bytes, with no occurrence count: 58, the count 02, then
    // 01 05 20 and 03 00 60. Read with the four-byte step of the Korea records, the second code
    // would come out shifted.
    const Bytes obdFull{0x58, 0x02, 0x01, 0x05, 0x20, 0x03, 0x00, 0x60};
    const CodesReport report = codesReport(obdFull, TroubleCodeVariant::ObdFull, std::nullopt);
    // Having no file differs from having a file without the code: here the code stands with no
    // separator and no text after it.
    EXPECT_EQ(report.lines,
              (QStringList{QString(58, QLatin1Char('-')), QStringLiteral("Количество обноруженных ошибок: 2"),
                           QStringLiteral("P0105"), QStringLiteral("P0300")}));
    EXPECT_EQ(report.records[1].status, 0x60);
    EXPECT_FALSE(report.records[0].description);
}

TEST(CodesReport, NoCodesAndNotConfirmed)
{
    // A count of zero under 59 is a valid answer that means no codes. The 50 in the last check is
    // a different first byte, so it must not be reported as an empty list.
    const CodesReport none = codesReport({0x59, 0x00}, TroubleCodeVariant::Korea, kFile);
    EXPECT_EQ(none.lines.last(), kNoTroubleCodes);
    EXPECT_EQ(QJsonDocument::fromJson(codesJson(none))[QStringLiteral("codes")].toArray().size(), 0);

    EXPECT_EQ(codesReport({0x50, 0x00}, TroubleCodeVariant::Korea, kFile).outcome,
              TroubleCodeOutcome::NotConfirmed);
}

TEST(IdReport, FixedOrderAndTheAdditionalVinOnlyWhereTheMainOneIsMissing)
{
    // The fields arrive out of order on purpose: the lines must follow the report's own order, not
    // that of the calls. With no main VIN set, record 0x90 takes its place under the same label.
    IdReport report;
    report.show(IdentificationField::Record91, QStringLiteral("SW 1"));
    report.show(IdentificationField::Record90, QStringLiteral("VIN FROM 0x90 AGAIN"));
    report.show(IdentificationField::PartNumber, QStringLiteral("123"));
    // Three bytes go in but the line shows EF8F: the first one, C1, is left out of the key.
    report.setKeyBytes({0xC1, 0xEF, 0x8F});
    EXPECT_EQ(report.lines(),
              (QStringList{QStringLiteral("part number: 123"), QStringLiteral("VIN: VIN FROM 0x90 AGAIN"),
                           QStringLiteral("protocol key: EF8F"), QStringLiteral("record 0x91: SW 1")}));

    IdReport both;
    // Both sources are present now, and the main one must win although the additional one was set
    // after it.
    both.show(IdentificationField::Vin, QStringLiteral("MAIN"));
    both.show(IdentificationField::Record90, QStringLiteral("ADDITIONAL"));
    const QJsonDocument doc = QJsonDocument::fromJson(both.json());
    EXPECT_EQ(doc[QStringLiteral("vin")].toString(), QStringLiteral("MAIN"));
}

TEST(Csv, QuotesWhatNeedsItAndFlushesEachRow)
{
    // Quotes go around a field that holds a comma, a quote or a newline, and an inner quote is
    // doubled. A plain number stays bare, so a spreadsheet or script reads it as it is.
    EXPECT_EQ(csvField("88"), "88");
    EXPECT_EQ(csvField("Обороты, об/мин"), "\"Обороты, об/мин\"");
    EXPECT_EQ(csvField("a \"b\""), "\"a \"\"b\"\"\"");
    EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");

    std::ostringstream out;
    CsvWriter csv(out);
    csv.header({QStringLiteral("RPM, 1/min"), QStringLiteral("Bit")});
    // The moment ends in 123 ms, which holds in any time zone, while the date, the hour and the
    // offset depend on the machine. That is why the result is matched by shape. 12345 ms elapsed
    // gives 12.345, and the empty last value leaves the row ending in a comma.
    csv.row(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123)),
            std::chrono::milliseconds(12345), {QStringLiteral("87.8"), QString()});
    const std::string text = out.str();
    const std::regex shape(
        "time,seconds,\"RPM, 1/min\",Bit\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.123[+-]\\d\\d:\\d\\d,12\\.345,87\\.8,\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(LiveCells, ColumnsOfTheChosenRecordsAndDashesForARecordNotRead)
{
    ParameterTable table;
    ParameterEntry one;
    one.ParamSet = 1;
    ParameterEntry two;
    two.ParamSet = 2;
    ParameterEntry neither;
    neither.ParamSet = 0;
    // Positions in the table count from 1, so the entries are 1, 2, 3 and 4. The third belongs to
    // neither record and is passed over, which leaves a gap in the result instead of renumbering
    // what follows.
    for (const ParameterEntry& e : {one, two, neither, one})
        table.append(e);
    EXPECT_EQ(liveEntries(table, {true, false}), (std::vector<int>{1, 4}));
    EXPECT_EQ(liveEntries(table, {true, true}), (std::vector<int>{1, 2, 4}));

    EXPECT_EQ(liveCellText(one, QStringLiteral("88"), {true, false}), QStringLiteral("88"));
    // A record that was polled but gave no text stays empty. The dashes are kept for records
    // outside the choice, so the two cases remain distinguishable on the screen.
    EXPECT_EQ(liveCellText(one, QString(), {true, true}), QString());
    EXPECT_EQ(liveCellText(two, QStringLiteral("88"), {true, false}), notPolledText());
    EXPECT_EQ(liveCellText(one, QStringLiteral("88"), {false, false}), notPolledText());
}

struct TableSize {
    int width;
    int height;
    int rows;
};

class TableFits : public testing::TestWithParam<TableSize>
{
};

TEST_P(TableFits, EveryRowShownWithinTheTerminal)
{
    const TableSize size = GetParam();
    std::vector<std::pair<QString, QString>> rows;
    // The titles are far wider than a cell in the tight sizes. For 81 rows on 80 by 24, the status
    // takes one line and leaves 23, so at least four columns are needed, of at most 20 places
    // each. Titles must be cut there, while the values must survive.
    for (int i = 0; i < size.rows; ++i)
        rows.push_back({QStringLiteral("Напряжение датчика массового расхода воздуха %1, В").arg(i),
                        QString::number(i * 11)});
    const std::vector<std::string> lines = tableLines(rows, size.width, size.height, "status line");
    ASSERT_LE(static_cast<int>(lines.size()), size.height);
    // The width is counted in screen columns, not in bytes: a Cyrillic letter takes two bytes in
    // UTF-8 but one column, so size() would refuse lines that fit.
    for (const std::string& line : lines)
        EXPECT_LE(displayWidth(line), size.width) << line;
    EXPECT_EQ(lines.back(), "status line");
    // Every value stands at the end of its cell, so each can be found.
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    for (int i = 0; i < size.rows; ++i)
        EXPECT_NE(all.find(" " + std::to_string(i * 11)), std::string::npos) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableFits,
                         testing::Values(TableSize{80, 24, 10}, TableSize{80, 24, 81}, TableSize{160, 40, 81},
                                         TableSize{200, 60, 40}));

TEST(InPlaceTable, RedrawsOverTheLinesDrawnLastTime)
{
    InPlaceTable table;
    // The first frame must not move the cursor up, as nothing of its own stands above. ESC[K
    // clears the rest of a line, so a shorter text leaves no tail, and ESC[J clears what is below
    // the last line.
    EXPECT_EQ(table.frame({"a", "b"}), "a\x1b[K\nb\x1b[K\n\x1b[J");
    // The 2 is the number of lines in the previous frame, not in this one. Going up two and
    // drawing one leaves the old second line, which the final ESC[J removes.
    EXPECT_EQ(table.frame({"c"}), "\x1b[2Fc\x1b[K\n\x1b[J");
}

} // namespace

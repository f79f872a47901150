// ketrel-cli in process against the simulated adapter and ECU ("SIM").

#include "CliBench.h"
#include "Csv.h"

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace ketrel;
using namespace std::chrono_literals;
using test::CliBench;
using test::CliResult;

namespace
{

const std::string kData = KETREL_DATA_DIR;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Puts the simulator's port and the sample folder in front of the command. Tests that need another
// folder, or none, build their list themselves.
std::vector<std::string> simArgs(std::vector<std::string> command)
{
    std::vector<std::string> args{"--port", "SIM", "--folder", kData};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// Takes the sample file through reading, unscrambling and parsing on each call. The live test
// derives its expected titles and values from the result, so a change to the sample data needs no
// change there.
ParameterTable sampleTable()
{
    return parseParameterFile(
               unscrambleParameterFile(readParameterFile(QString::fromStdString(kData + "/tarvo.dli"))))
        .table;
}

// Chosen to cover both kinds of description: 0102 has a text in the sample file, while C12A has
// none. C12A also shows that the four hex digits are printed whole after the P, giving PC12A.
const std::vector<sim::TroubleCode> kCodes{{0x0102, 0xE0, 1}, {0x0300, 0x20, 2}, {0xC12A, 0x60, 1}};

TEST(CliCodes, JsonParsesAndHoldsTheUnitsCodes)
{
    CliBench bench;
    bench.ecu->state().setTroubleCodes(kCodes);
    const CliResult r = bench.run(simArgs({"codes", "--json"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // The parse error is checked before any field is read, since a broken document would otherwise
    // yield undefined values and confusing failures further down.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    EXPECT_EQ(doc[QStringLiteral("count")].toInt(), 3);
    const QJsonArray codes = doc[QStringLiteral("codes")].toArray();
    ASSERT_EQ(codes.size(), 3);
    const char* names[] = {"P0102", "P0300", "PC12A"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(codes[i][QStringLiteral("code")].toString(), QLatin1String(names[i]));
        EXPECT_EQ(codes[i][QStringLiteral("status")].toInt(), kCodes[static_cast<std::size_t>(i)].status);
    }
    EXPECT_EQ(codes[0][QStringLiteral("description")].toString(),
              QStringLiteral("Низкий уровень сигнала датчика массового расхода воздуха"));
    EXPECT_TRUE(codes[2][QStringLiteral("description")].isNull());
    // Every command ends with StopCommunication.
    EXPECT_EQ(bench.requests().back(), Bytes{0x82});
    // Sending the stop is not enough: the simulated unit must have taken it and closed its session
    // too.
    EXPECT_FALSE(bench.ecu->sessionActive(sim::Clock::now()));
}

TEST(CliCodes, WithoutTheCodeFileTheCodesStandBareAndStderrSaysWhy)
{
    // An existing but empty folder, so the reason for the bare codes is the absent file and not a
    // bad path. The exit code stays 0, because the codes themselves were read.
    QTemporaryDir empty;
    CliBench bench;
    bench.ecu->state().setTroubleCodes(kCodes);
    const CliResult r = bench.run({"--port", "SIM", "--folder", empty.path().toStdString(), "codes"});
    EXPECT_EQ(r.code, 0);
    // Skips the line of dashes and the line with the count, leaving just the codes.
    EXPECT_EQ(r.outLines().mid(2),
              (QStringList{QStringLiteral("P0102"), QStringLiteral("P0300"), QStringLiteral("PC12A")}));
    EXPECT_TRUE(contains(r.err, "errors.txt")) << r.err;
    EXPECT_TRUE(contains(r.err, "without descriptions")) << r.err;
}

TEST(CliClearCodes, YesClearsAndTheReadAfterShowsNone)
{
    CliBench bench;
    bench.ecu->state().setTroubleCodes(kCodes);
    const CliResult r = bench.run(simArgs({"clear-codes", "--yes"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(bench.ecu->state().troubleCodes().empty());
    // Two lines in all, so with --yes the old codes are not listed first; the output comes from
    // the read after the clear.
    EXPECT_EQ(r.outLines(), (QStringList{QString(58, QLatin1Char('-')), kNoTroubleCodes}));
    const std::vector<Bytes> sent = bench.requests();
    const Bytes clear{0x14, 0xFF, 0x00};
    const Bytes read{0x19, 0xDA, 0xFF, 0x00};
    ASSERT_GE(sent.size(), 3u);
    // Compares the last three requests alone, so whatever is exchanged before the clear may
    // change. The order matters: the read proves the result of the clear, and the stop must follow
    // both.
    EXPECT_EQ((std::vector<Bytes>(sent.end() - 3, sent.end())), (std::vector<Bytes>{clear, read, {0x82}}));
}

struct Answer {
    const char* name;
    // No value stands for the end of input, as distinct from an empty line. Both must count as a
    // no.
    std::optional<std::string> typed;
    bool cleared;
};

void PrintTo(const Answer& a, std::ostream* os)
{
    *os << a.name;
}

class CliClearQuestion : public testing::TestWithParam<Answer>
{
};

// On a terminal the codes are listed, then the user is asked; only a yes clears.
TEST_P(CliClearQuestion, OnlyYesClears)
{
    CliBench bench;
    bench.ecu->state().setTroubleCodes(kCodes);
    const std::optional<std::string> typed = GetParam().typed;
    // The flag makes the run behave as on a terminal, and the callback stands in for the typed
    // line. It holds its own copy of the answer.
    const CliResult r = bench.run(simArgs({"clear-codes"}), true, [typed] { return typed; });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "[y/N]"));
    EXPECT_EQ(bench.ecu->state().troubleCodes().empty(), GetParam().cleared);
    // A release build's list does not check its index: a run that printed less must fail here,
    // not crash (under Wine a crash waits for a debugger until the run's time limit).
    const QStringList out = r.outLines();
    ASSERT_GE(out.size(), 2) << r.out;
    EXPECT_EQ(out.at(1), QStringLiteral("Количество обноруженных ошибок: 3"));
    // After a no, nothing is printed beyond the list, so the last line is still the third code.
    // After a yes, a second read follows and ends with the text for no codes.
    EXPECT_EQ(out.last(),
              GetParam().cleared ? kNoTroubleCodes : QStringLiteral("PC12A : Неизвестная ошибка"));
}

// The Russian "да" counts as a yes too. The empty line takes the default, which the capital N in
// the prompt announces.
INSTANTIATE_TEST_SUITE_P(Answers, CliClearQuestion,
                         testing::Values(Answer{"y", "y", true}, Answer{"yes", "yes", true},
                                         Answer{"da", "да", true}, Answer{"n", "n", false},
                                         Answer{"empty", "", false},
                                         Answer{"end_of_input", std::nullopt, false}),
                         [](const testing::TestParamInfo<Answer>& p) { return std::string(p.param.name); });

// The ECU ends a session after 5 s without a request: the question keeps the link alive as the
// window does, and the clear after a long think still reaches the unit.
TEST(CliClearCodes, KeepsTheLinkAliveWhileTheUserThinks)
{
    CliBench bench;
    bench.ecu->state().setTroubleCodes(kCodes);
    const CliResult r = bench.run(simArgs({"clear-codes"}), true, [] {
        // 6.5 s is longer than the unit's 5 s limit by a clear margin, so without a keep-alive the
        // session would be gone when the answer comes.
        std::this_thread::sleep_for(6500ms);
        return std::optional<std::string>("y");
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(bench.ecu->state().troubleCodes().empty());
    const std::vector<Bytes> sent = bench.requests();
    // Marks where the clear was sent. Counting keep-alives up to that point leaves out later ones,
    // which would say nothing about the time of the question.
    const auto clear = std::find(sent.begin(), sent.end(), Bytes{0x14, 0xFF, 0x00});
    ASSERT_NE(clear, sent.end());
    // One keep-alive falls due at 5 s; on a loaded machine its second attempt may follow.
    EXPECT_GE(std::count(sent.begin(), clear, Bytes{0x3E}), 1);
}

TEST(CliId, ShowsTheSimulatorsRecords)
{
    CliBench bench;
    sim::EcuState& unit = bench.ecu->state();
    // Values set by the test prove that the output comes from the unit. The checksum includes a
    // zero byte, which must appear as 00 in 12AB00FF and not be dropped.
    unit.setPartNumber(304050607);
    unit.setRomChecksum({0x12, 0xAB, 0x00, 0xFF});
    unit.setIdentification(0x90, {'X', 'T', 'A', '1'});
    unit.setIdentification(0x97, {'2', '0', '0', '4'});
    const CliResult r = bench.run(simArgs({"id"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const QStringList lines = r.outLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("part number: 304050607"))) << r.out;
    EXPECT_TRUE(lines.contains(QStringLiteral("VIN: XTA1"))) << r.out;
    EXPECT_TRUE(lines.contains(QStringLiteral("ROM checksum: 12AB00FF"))) << r.out;
    EXPECT_TRUE(lines.contains(QStringLiteral("record 0x97: 2004"))) << r.out;
    EXPECT_TRUE(lines.contains(QStringLiteral("protocol key: EF8F"))) << r.out;
    // These records are not set above, so the expected text is taken from the simulator itself.
    // The identifiers are typed as single bytes to match what identification() is asked for.
    for (std::uint8_t id : {std::uint8_t{0x91}, std::uint8_t{0x92}, std::uint8_t{0x94}, std::uint8_t{0x98},
                            std::uint8_t{0x99}}) {
        const Bytes text = *unit.identification(id);
        // The identifier is padded to two lower-case hex digits, so 0x91 reads "record 0x91". The
        // length is passed along with the text because the bytes are not zero-terminated.
        const QString expected = QStringLiteral("record 0x%1: %2")
                                     .arg(id, 2, 16, QLatin1Char('0'))
                                     .arg(QString::fromLatin1(reinterpret_cast<const char*>(text.data()),
                                                              static_cast<qsizetype>(text.size())));
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    }

    // A second run on the same bench: the unit keeps the values set above, so both output forms
    // are checked against the same data.
    const CliResult json = bench.run(simArgs({"id", "--json"}));
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out));
    EXPECT_EQ(doc[QStringLiteral("part_number")].toString(), QStringLiteral("304050607"));
    EXPECT_EQ(doc[QStringLiteral("record_97")].toString(), QStringLiteral("2004"));
}

// The data bytes of every record answer the ECU sent, by local identifier, in order.
class RecordTap
{
public:
    // The listener keeps a pointer to this object, so the tap must stay in place for as long as
    // the unit can send frames. Create it before the run, or the first answers are lost.
    explicit RecordTap(sim::AdapterLineEcu& ecu)
    {
        ecu.setFrameListener([this](sim::AdapterLineEcu::FrameSource source, const Bytes& frame,
                                    sim::TimePoint, bool, std::string_view) {
            // Six bytes are the least a record answer can have with the short header: three of
            // header, two of data and a checksum.
            if (source != sim::AdapterLineEcu::FrameSource::Ecu || frame.size() < 6)
                return;
            // The low six bits of the first byte hold the length. When they are zero the length
            // stands in a byte of its own, which makes the header four bytes long instead of
            // three.
            const std::size_t header = (frame[0] & 0x3F) ? 3 : 4;
            const Bytes data(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1);
            // The size is tested again because a six-byte frame with the long header leaves a
            // single data byte. 61 is the positive answer to a record request, and the byte after
            // it is the record's identifier.
            if (data.size() >= 2 && data[0] == 0x61) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_records[data[1]].push_back(data);
            }
        });
    }
    // Returns a copy made under the lock, so the caller can read it while frames still arrive. An
    // identifier never seen gives an empty list.
    std::vector<Bytes> records(std::uint8_t localId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records[localId];
    }

private:
    std::mutex m_mutex;
    std::map<std::uint8_t, std::vector<Bytes>> m_records;
};

double secondsOf(const std::string& text)
{
    return std::stod(text);
}

TEST(CliLive, CsvHeaderAndRowsAreTheDecodersValuesAtTheStreamsRate)
{
    QTemporaryDir dir;
    const std::string csvPath = dir.filePath(QStringLiteral("drive.csv")).toStdString();
    CliBench bench;
    sim::EcuState& unit = bench.ecu->state();
    // Fixed signals make the last row predictable, so that it can be compared with plain numbers
    // at the end.
    unit.setSignal(sim::signal::kCoolantTemperature, 87);
    unit.setSignal(sim::signal::kEngineSpeed, 2500);
    unit.setSignal(sim::signal::kBatteryVoltage, 13.8);
    RecordTap tap(*bench.ecu);

    const CliResult r = bench.run(simArgs({"live", "--records", "both", "--csv", csvPath, "--seconds", "3"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = test::parseCsv(test::readText(csvPath));
    ASSERT_GE(rows.size(), 2u);

    const ParameterTable table = sampleTable();
    // Rebuilds the expected header from the parameter table: the two time columns, then the titles
    // of entries in record 1 or 2, in table order. Entries of neither record have no column.
    std::vector<std::string> titles{"time", "seconds"};
    for (int n = 1; n <= table.count(); ++n) {
        if (table.entry(n).ParamSet == 1 || table.entry(n).ParamSet == 2)
            titles.push_back(table.entry(n).ParamTitle.toStdString());
    }
    EXPECT_EQ(rows[0], titles);

    // 400 ms a tick with both records: 8 ticks start within 3 s, the first after 10 ms.
    const std::size_t dataRows = rows.size() - 1;
    // Ticks fall at 10, 410 and so on up to 2810 ms, which makes eight. The lower limit allows for
    // two that a busy machine loses.
    EXPECT_GE(dataRows, 6u);
    EXPECT_LE(dataRows, 8u);
    std::vector<double> gaps;
    // Starts at the second data row, since row 0 is the header and each gap needs a row before it.
    for (std::size_t i = 2; i < rows.size(); ++i)
        gaps.push_back(secondsOf(rows[i][1]) - secondsOf(rows[i - 1][1]));
    std::sort(gaps.begin(), gaps.end());
    // The median is used because one delayed tick makes a long gap and a short one. Neither moves
    // the middle of the sorted list, while a wrong rate would.
    EXPECT_NEAR(gaps[gaps.size() / 2], 0.4, 0.03);

    // Each row holds what the decoder makes of the two answers of its tick.
    const std::vector<Bytes> first = tap.records(kStreamRecord1Id);
    const std::vector<Bytes> second = tap.records(kStreamRecord2Id);
    // One answer of each record per row. This also has to hold before the loop, which uses the row
    // number as index into both lists.
    ASSERT_EQ(first.size(), dataRows);
    ASSERT_EQ(second.size(), dataRows);
    ParamValueTexts values;
    for (std::size_t i = 0; i < dataRows; ++i) {
        // Both records are decoded into the same set of values, each filling its own entries, so
        // the row can then be read out in table order. The decimal point is fixed as a dot, as in
        // the CSV.
        decodeRecord(table, 1, recordDataOf(first[i]), QLatin1Char('.'), values);
        decodeRecord(table, 2, recordDataOf(second[i]), QLatin1Char('.'), values);
        std::vector<std::string> expected;
        for (int n = 1; n <= table.count(); ++n) {
            if (table.entry(n).ParamSet == 1 || table.entry(n).ParamSet == 2)
                expected.push_back(values.at(n).toStdString());
        }
        // Skips the header row and the two time columns, which the decoder knows nothing of.
        EXPECT_EQ(std::vector<std::string>(rows[i + 1].begin() + 2, rows[i + 1].end()), expected)
            << "row " << i;
    }

    // The pinned signals, by the parameter file's titles.
    auto column = [&](const char* title) {
        const auto at = std::find(titles.begin(), titles.end(), std::string(title));
        return rows.back().at(static_cast<std::size_t>(at - titles.begin()));
    };
    EXPECT_EQ(column("Температура охлаждающей жидкости, °C"), "87");
    EXPECT_EQ(column("Обороты двигателя, об/мин"), "2500");
    EXPECT_EQ(column("Напряжение бортовой сети, В"), "13.8");
    EXPECT_EQ(bench.requests().back(), Bytes{0x82});
}

TEST(CliLive, PulledAdapterMarksARowReconnectsAndGoesOn)
{
    QTemporaryDir dir;
    const std::string csvPath = dir.filePath(QStringLiteral("drive.csv")).toStdString();
    CliBench bench;
    // Plays the user at the cable while run() blocks the main thread. The port pointer is loaded
    // anew for each step and tested, as it is null when no port is open.
    std::thread user([&bench] {
        std::this_thread::sleep_for(1500ms);
        if (sim::SimPort* port = bench.port.load())
            port->unplug();
        std::this_thread::sleep_for(500ms);
        if (sim::SimPort* port = bench.port.load())
            port->plugIn();
    });
    const CliResult r = bench.run(simArgs({"live", "--csv", csvPath, "--seconds", "6"}));
    // The join must come before the first ASSERT: that returns from the test at once, and
    // destroying a thread that was not joined ends the whole program.
    user.join();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "link lost, reconnecting")) << r.err;
    EXPECT_TRUE(contains(r.err, "reconnected")) << r.err;

    const auto rows = test::parseCsv(test::readText(csvPath));
    std::vector<std::size_t> marked;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // A row is marked when all cells after the two time columns are dashes. A single dash cell
        // would not prove that the link was lost.
        const bool allDashes =
            std::all_of(rows[i].begin() + 2, rows[i].end(), [](const std::string& c) { return c == "----"; });
        if (allDashes)
            marked.push_back(i);
    }
    // One mark for the whole loss, although several ticks of 200 ms fall into the half second
    // without the adapter.
    ASSERT_EQ(marked.size(), 1u) << r.err;
    // Rows before the loss and after the reconnect carry values.
    ASSERT_GT(marked[0], 1u);
    // Demands at least three rows after the mark, so that the stream is seen to run on and not
    // just to restart.
    ASSERT_GT(rows.size(), marked[0] + 3);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (i != marked[0]) {
            EXPECT_NE(rows[i][2], "----") << "row " << i;
        }
    }
    // The second StartCommunication is the reconnect.
    const std::vector<Bytes> sent = bench.requests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x81}), 2);
    EXPECT_EQ(sent.back(), Bytes{0x82});
}

TEST(CliLive, ThreeFailedReconnectsEndWithExitCodeFour)
{
    QTemporaryDir dir;
    const std::string csvPath = dir.filePath(QStringLiteral("drive.csv")).toStdString();
    CliBench bench;
    // The adapter is pulled after a second and never put back, so each attempt to reconnect has to
    // fail.
    std::thread user([&bench] {
        std::this_thread::sleep_for(1000ms);
        if (sim::SimPort* port = bench.port.load())
            port->unplug();
    });
    const auto start = std::chrono::steady_clock::now();
    const CliResult r = bench.run(simArgs({"live", "--csv", csvPath, "--seconds", "30"}));
    user.join();
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "reconnect 3 of 3 failed")) << r.err;
    EXPECT_TRUE(contains(r.err, "3 reconnects failed")) << r.err;
    // Far below the 30 s asked for. It shows that the failed reconnects ended the run and not the
    // end of the recording time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(CliLive, StopRequestEndsWithStopCommunicationAndThePortClosed)
{
    QTemporaryDir dir;
    const std::string csvPath = dir.filePath(QStringLiteral("drive.csv")).toStdString();
    CliBench bench;
    std::thread user([&bench] {
        std::this_thread::sleep_for(2000ms);
        bench.stop.request();
    });
    const auto start = std::chrono::steady_clock::now();
    // No --seconds here, so the stop request is what ends the run. If it were ignored, the test
    // would not return.
    const CliResult r = bench.run(simArgs({"live", "--csv", csvPath}));
    user.join();
    EXPECT_EQ(r.code, 0) << r.err;
    // Two seconds pass before the request, which leaves up to two for finishing the tick and
    // closing the link.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(bench.requests().back(), Bytes{0x82});
    EXPECT_FALSE(bench.ecu->sessionActive(sim::Clock::now()));
    // The header and at least two rows: what was recorded before the stop must be in the file.
    EXPECT_GE(test::parseCsv(test::readText(csvPath)).size(), 3u);
}

enum class Unit { OnCar, OffCar, IgnitionOff };

// The expectations for one state of adapter and unit. The line is searched in the text output, the
// verdict is the JSON's fixed word, and the requests are what the unit must have seen in the text
// run.
struct CheckCase {
    const char* name;
    const char* port;
    Unit unit;
    int code;
    const char* line;
    const char* verdict;
    std::vector<Bytes> requests;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliCheck : public testing::TestWithParam<CheckCase>
{
};

TEST_P(CliCheck, ExitCodeStepsAndJsonVerdict)
{
    const CheckCase& c = GetParam();
    CliBench bench;
    // Starts from the present configuration and changes two switches, so the simulator's other
    // settings stay as the bench made them.
    sim::EcuConfig config = bench.ecu->config();
    config.adapterOnCar = c.unit != Unit::OffCar;
    config.ignitionOn = c.unit != Unit::IgnitionOff;
    bench.ecu->setConfig(config);

    const CliResult text = bench.run({"--port", c.port, "check"});
    EXPECT_EQ(text.code, c.code) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, c.line)) << text.out;
    EXPECT_TRUE(contains(text.out, "the port " + std::string(c.port))) << text.out;
    // Nothing but StartCommunication and, once the unit answered it, StopCommunication. On the real
    // clock a wake-up may miss the unit's window (under Wine it does at times), and is tried again.
    std::vector<Bytes> sent = bench.requests();
    // Drops one extra 81 at the front, turning 81 81 82 into 81 82. The conditions keep this to
    // cases that expect an answer: for the silent unit, 81 81 is the expected list itself and is
    // compared untouched.
    if (c.requests.size() == 2 && c.requests.back() == Bytes{0x82} && sent.size() == 3 &&
        sent[0] == Bytes{0x81})
        sent.erase(sent.begin());
    // Compared before the JSON run below, which talks to the same unit again.
    EXPECT_EQ(sent, c.requests);

    const CliResult json = bench.run({"--port", c.port, "check", "--json"});
    EXPECT_EQ(json.code, c.code);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out));
    EXPECT_EQ(doc[QStringLiteral("verdict")].toString(), QLatin1String(c.verdict)) << json.out;
    // The code is in the document as well as in the process result, and the two must agree.
    EXPECT_EQ(doc[QStringLiteral("exitCode")].toInt(), c.code);
}

// With no echo the list of requests is empty: the check stops before it tries to wake the unit.
// The silent unit gets two wake-ups and no 82, as there is no session to end.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliCheck,
    testing::Values(
        CheckCase{
            "unit_answers", "SIM", Unit::OnCar, 0, "key bytes EF 8F", "unit-answered", {{0x81}, {0x82}}},
        CheckCase{"no_echo",
                  "SIM",
                  Unit::OffCar,
                  6,
                  "no echo: the adapter is not powered from the car, not on the line, or this is "
                  "not its port",
                  "no-echo",
                  {}},
        CheckCase{"silent_unit",
                  "SIM",
                  Unit::IgnitionOff,
                  4,
                  "adapter works, the unit does not answer: ignition off, wrong connector, or "
                  "another protocol",
                  "unit-silent",
                  {{0x81}, {0x81}}},
        CheckCase{"no_port",
                  "/dev/ketrel-no-such-port",
                  Unit::OnCar,
                  3,
                  "cannot open the port",
                  "port-not-opened",
                  {}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

struct BadInvocation {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message; // part of what stderr says
    // Has a default so that the table's rows can leave it out; the one row about a silent unit
    // sets it.
    bool silentEcu = false;
};

void PrintTo(const BadInvocation& c, std::ostream* os)
{
    *os << c.name;
}

class CliExitCodes : public testing::TestWithParam<BadInvocation>
{
};

TEST_P(CliExitCodes, CodeAndMessage)
{
    // Static, so the cases in one process share the folder and it is removed when the program
    // ends. Creating the subfolders again for each case does no harm.
    static QTemporaryDir folders;
    const std::string empty = folders.filePath(QStringLiteral("empty")).toStdString();
    const std::string bad = folders.filePath(QStringLiteral("bad")).toStdString();
    QDir().mkpath(QString::fromStdString(empty));
    QDir().mkpath(QString::fromStdString(bad));
    {
        const Bytes plain{'@', 'A', '\r', '\n', 'T', '\r', '\n', '1', '\r', '\n', 'x', 'y', '\r', '\n'};
        const Bytes scrambled = scrambleParameterFile(plain);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the run opens it.
        std::ofstream(bad + "/tarvo.dli", std::ios::binary)
            .write(reinterpret_cast<const char*>(scrambled.data()),
                   static_cast<std::streamsize>(scrambled.size()));
    }

    std::vector<std::string> args;
    // The table is built before the temporary folder exists, so it holds the words EMPTY, BAD and
    // DATA, which are replaced by real paths here. Other arguments pass unchanged.
    for (const std::string& a : GetParam().args)
        args.push_back(a == "EMPTY" ? empty : a == "BAD" ? bad : a == "DATA" ? kData : a);
    CliBench bench;
    // The picker returns the same fault whenever it is asked, so the retries of the program get no
    // answer either.
    if (GetParam().silentEcu)
        bench.ecu->setFaultPicker([] {
            return std::optional<sim::FaultSpec>(sim::FaultSpec{sim::Fault::NoAnswer, 1, {}});
        });
    const CliResult r = bench.run(args);
    EXPECT_EQ(r.code, GetParam().code) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().message)) << r.err;
    // Nothing is left behind on the line: no session stays open (a silent unit keeps its own).
    if (!GetParam().silentEcu) {
        EXPECT_FALSE(bench.ecu->sessionActive(sim::Clock::now()));
    }
}

// The codes group the causes: 2 for a wrong call, 3 for a port that does not open, 4 for a silent
// unit and 5 for a file that cannot be read or made. Clearing without a terminal or --yes counts
// as a wrong call, since nobody can be asked.
INSTANTIATE_TEST_SUITE_P(
    Table, CliExitCodes,
    testing::Values(
        BadInvocation{"bad_option", {"codes", "--colour"}, 2, "unknown option --colour"},
        BadInvocation{"unknown_command", {"erase"}, 2, "unknown command erase"},
        BadInvocation{"clear_without_terminal_or_yes", {"--port", "SIM", "clear-codes"}, 2, "--yes"},
        BadInvocation{
            "no_such_port", {"--port", "/dev/ketrel-no-such-port", "codes"}, 3, "No such file or directory"},
        BadInvocation{"no_such_com_port", {"--port", "COM99", "id"}, 3, "cannot open the port COM99"},
        BadInvocation{
            "silent_ecu", {"--port", "SIM", "--folder", "DATA", "codes"}, 4, "does not answer on SIM", true},
        BadInvocation{
            "no_parameter_file", {"--port", "SIM", "--folder", "EMPTY", "live"}, 5, "tarvo.dli not found"},
        BadInvocation{
            "bad_parameter_file", {"--port", "SIM", "--folder", "BAD", "live"}, 5, "tarvo.dli: line 4:"},
        BadInvocation{"csv_not_writable",
                      {"--port", "SIM", "--folder", "DATA", "live", "--csv", "/nonexistent/drive.csv"},
                      5,
                      "cannot create /nonexistent/drive.csv"}),
    [](const testing::TestParamInfo<BadInvocation>& p) { return std::string(p.param.name); });

} // namespace

// The application object is made first and outlives the tests, so Qt code under test finds one.
// InitGoogleTest then takes its own flags out of argv.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

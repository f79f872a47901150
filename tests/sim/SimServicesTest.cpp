/*
 * Puts service requests to the simulated control unit, compares the data bytes of its answers and
 * looks into its EcuState for the lasting effect. Tester opens a session without a wake-up, frames
 * the data, advances a made-up time and splits the output into replies. Many requests come from
 * the program's own builders, and two records go through its own decoder, so both sides are held
 * against each other. Time runs on with each ask, and silence longer than the session timeout
 * leaves later requests unanswered.
 */
#include "diagnostics/TroubleCodes.h"
#include "link/FrameCodec.h"
#include "link/KwpServices.h"
#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"
#include "service/Actuators.h"
#include "service/Adjustment.h"
#include "sim/SimEcu.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <set>

using namespace std::chrono_literals;
using ketrel::Bytes;
using namespace ketrel::sim;

namespace
{

constexpr std::uint8_t kInvalidFormat = ketrel::kwp::kSubFunctionNotSupportedInvalidFormat;
constexpr std::uint8_t kOutOfRange = ketrel::kwp::kRequestOutOfRange;

// A tester in session with the model, on made-up times: ask() sends one request and gives back
// the data bytes of every reply frame that came for it.
class Tester
{
public:
    explicit Tester(EcuConfig config = {}) : ecu(config)
    {
        ecu.lineOpened(now);
        now += 400ms;
        ecu.startSession(now);
    }

    // after has to cover the last reply yet stay below the session timeout, because it also counts
    // as silence on the line. The default of 500 ms suits both.
    std::vector<Bytes> askAll(const Bytes& data, Duration after = 500ms)
    {
        const Bytes frame = ketrel::encodeFrame(data);
        for (std::uint8_t b : frame) {
            ecu.testerByte(b, now);
            now += kByteTime;
        }
        now += after;
        Bytes in;
        for (const TimedByte& b : ecu.takeOutput())
            in.push_back(b.value);
        // The first bytes out are the echo, as long as the frame sent. min keeps the range valid
        // if less came back.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), frame.size())));
        std::vector<Bytes> replies;
        std::size_t i = 0;
        while (i < in.size()) {
            // Nonzero low six bits are the length and the header has three bytes; zero means that
            // a fourth byte holds it. 0x83 gives header 3 and length 3, and with the checksum a
            // step of 7. The bounds test before the length is read makes in[i + 3] valid. A
            // cut-off tail is dropped, and the checksum is skipped without being compared.
            const std::size_t header = (in[i] & 0x3F) ? 3 : 4;
            if (i + header > in.size())
                break;
            const std::size_t length = (in[i] & 0x3F) ? (in[i] & 0x3F) : in[i + 3];
            if (i + header + length + 1 > in.size())
                break;
            replies.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(i + header),
                                 in.begin() + static_cast<std::ptrdiff_t>(i + header + length));
            i += header + length + 1;
        }
        return replies;
    }

    // An empty result means silence. Further replies are dropped, so a request answered by several
    // frames needs askAll.
    Bytes ask(const Bytes& data)
    {
        const std::vector<Bytes> replies = askAll(data);
        return replies.empty() ? Bytes{} : replies.front();
    }

    EcuState& state() { return ecu.state(); }

    AdapterLineEcu ecu;
    TimePoint now = TimePoint{} + 1h;
};

Bytes text(const char* s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Malformed {
    const char* name;
    Bytes request;
    std::uint8_t code;
};

class MalformedRequest : public testing::TestWithParam<Malformed>
{
};

TEST_P(MalformedRequest, IsRefusedWithItsCodeAndChangesNothing)
{
    Tester t;
    // Taken before the request, as the refusal must leave definitions and stored codes as they
    // were, start no restart and move no actuator.
    const auto definitionsBefore = t.state().definition(0xF0);
    const auto codesBefore = t.state().troubleCodes();
    const Bytes& r = GetParam().request;
    EXPECT_EQ(t.ask(r), (Bytes{0x7F, r[0], GetParam().code}));
    EXPECT_EQ(t.state().definition(0xF0), definitionsBefore);
    EXPECT_EQ(t.state().troubleCodes(), codesBefore);
    EXPECT_EQ(t.state().restarts(), 0);
    EXPECT_EQ(t.state().actuator(0x12), ActuatorState::EcuControl);
}

// Requests of the wrong length get the format code, whole requests with an unsupported value the
// range code; the unknown reset type is the exception and gets the format code. In
// defineBeyondAFrame, size 2 at position 0xFD (253) ends at byte 254. With the two leading reply
// bytes that makes 256, one more than a frame's length byte can state. injectorFive sends index 4,
// since injectors count from 0.
INSTANTIATE_TEST_SUITE_P(
    Services, MalformedRequest,
    testing::Values(
        Malformed{"defineWithoutEntries", {0x2C, 0xF0}, kInvalidFormat},
        Malformed{"defineCutEntry", {0x2C, 0xF0, 0x02, 0x01, 0x01, 0x00, 0x0B}, kInvalidFormat},
        Malformed{"defineOtherIdentifier", {0x2C, 0x03, 0x02, 0x01, 0x01, 0x00, 0x0B, 0x01}, kOutOfRange},
        Malformed{"defineByLocalIdentifier", {0x2C, 0xF0, 0x01, 0x01, 0x01, 0x00, 0x0B, 0x01}, kOutOfRange},
        Malformed{"definePositionZero", {0x2C, 0xF0, 0x02, 0x00, 0x01, 0x00, 0x0B, 0x01}, kOutOfRange},
        Malformed{"defineSizeZero", {0x2C, 0xF0, 0x02, 0x01, 0x00, 0x00, 0x0B, 0x01}, kOutOfRange},
        Malformed{"defineBeyondAFrame", {0x2C, 0xF0, 0x02, 0xFD, 0x02, 0x00, 0x0B, 0x01}, kOutOfRange},
        Malformed{"readWithoutIdentifier", {0x21}, kInvalidFormat},
        Malformed{"readUndefinedIdentifier", {0x21, 0xF5}, kOutOfRange},
        Malformed{"codesShort", {0x18, 0x00, 0x00}, kInvalidFormat},
        Malformed{"codesLongShort", {0x19, 0xDA, 0xFF}, kInvalidFormat},
        Malformed{"clearShort", {0x14, 0xFF}, kInvalidFormat},
        Malformed{"clearOtherGroup", {0x14, 0x40, 0x00}, kOutOfRange},
        Malformed{"identificationUnknown", {0x1A, 0x80}, kOutOfRange},
        Malformed{"identificationLong", {0x1A, 0x90, 0x00}, kInvalidFormat},
        Malformed{"writeWithoutText", {0x3B, 0x90}, kInvalidFormat},
        Malformed{"writeOtherIdentifier", {0x3B, 0x03, 0x41}, kOutOfRange},
        Malformed{"informationOtherType", {0x09, 0x02}, kOutOfRange},
        Malformed{"resetOtherType", {0x11, 0x03}, kInvalidFormat},
        Malformed{"resetWithoutType", {0x11}, kInvalidFormat},
        Malformed{"controlShort", {0x30, 0x12}, kInvalidFormat},
        Malformed{"controlUnknownActuator", {0x30, 0x40, 0x07, 0xFF}, kOutOfRange},
        Malformed{"controlOtherParameter", {0x30, 0x12, 0x05, 0xFF}, kOutOfRange},
        Malformed{"controlStateMissing", {0x30, 0x12, 0x07}, kInvalidFormat},
        Malformed{"controlOddState", {0x30, 0x12, 0x07, 0x80}, kOutOfRange},
        Malformed{"injectorWithoutIndex", {0x30, 0x32, 0x07, 0xFF}, kInvalidFormat},
        Malformed{"injectorFive", {0x30, 0x32, 0x07, 0xFF, 0x04}, kOutOfRange},
        Malformed{"adaptationOtherState", {0x30, 0x2C, 0x07, 0x00}, kOutOfRange}),
    [](const testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

// The sample parameter file, as the program loads it.
const ketrel::ParameterTable& sampleTable()
{
    // The lambda runs on the first call, so the file is read and parsed once. EXPECT is used
    // because a failing ASSERT returns without a value, which does not compile in a function that
    // returns one.
    static const ketrel::ParameterTable table = [] {
        QFile file(QStringLiteral(KETREL_DATA_DIR "/tarvo.dli"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        return ketrel::parseParameterFile(ketrel::unscrambleParameterFile(Bytes(bytes.begin(), bytes.end())))
            .table;
    }();
    return table;
}

struct SignalCase {
    int entry;
    std::uint16_t commonId;
    double value;
    const char* shown;
};

// A round trip: values are set by common identifier, the unit encodes them into its two records,
// and the program's decoder must show the same text for the table entry. An error of scale or
// position on one side shows up as a different text.
TEST(EcuRecords, StreamDefinitionsGiveTheSignalsAsTheSampleFileShowsThem)
{
    const SignalCase cases[] = {
        {1, 0x000B, 87, "87"},      {2, 0x000D, 12.5, "12.5"},    {3, 0x000E, 14.6, "14.6"},
        {5, 0x0011, 13.9, "13.9"},  {6, 0x11AC, 850, "850"},      {8, 0x1192, 0.62, "0.62"},
        {9, 0x000C, 3.25, "3.25"},  {24, 0x0006, 33, "33"},       {57, 0x11A0, -2.5, "-2.5"},
        {78, 0x11BB, 1234, "1234"}, {79, 0x1171, -0.35, "-0.35"}, {80, 0x11C1, 1.031, "1.031"},
    };
    Tester t;
    for (const SignalCase& c : cases)
        t.state().setSignal(c.commonId, c.value);
    // Engine running, idling; fuel pump and main relay.
    t.state().setSignalRaw(signal::kEngineBits, 0x03);
    t.state().setSignalRaw(signal::kRelayBits, 0x21);

    EXPECT_EQ(t.ask(ketrel::StreamDefinition1()), (Bytes{0x6C, 0xF0}));
    EXPECT_EQ(t.ask(ketrel::StreamDefinition2()), (Bytes{0x6C, 0xF1}));
    const Bytes record1 = t.ask({0x21, 0xF0});
    const Bytes record2 = t.ask({0x21, 0xF1});
    ASSERT_EQ(record1.size(), 2u + 29u);
    ASSERT_EQ(record2.size(), 2u + 36u);
    EXPECT_EQ(Bytes(record1.begin(), record1.begin() + 2), (Bytes{0x61, 0xF0}));

    ketrel::ParamValueTexts shown;
    ketrel::decodeRecord(sampleTable(), 1, ketrel::recordDataOf(record1), QLatin1Char('.'), shown);
    ketrel::decodeRecord(sampleTable(), 2, ketrel::recordDataOf(record2), QLatin1Char('.'), shown);
    for (const SignalCase& c : cases)
        EXPECT_EQ(shown.at(c.entry).toStdString(), c.shown) << "entry " << c.entry;
    const char* engineBits[] = {"да", "да", "нет", "нет", "нет", "нет", "нет", "нет"};
    const char* relayBits[] = {"да", "нет", "нет", "нет", "нет", "да", "нет", "нет"};
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_EQ(shown.at(25 + bit).toStdString(), engineBits[bit]) << "engine bit " << bit;
        EXPECT_EQ(shown.at(33 + bit).toStdString(), relayBits[bit]) << "relay bit " << bit;
    }
}

TEST(EcuRecords, ItemsTakeTheirBytesFromTheSourcePositionAndUnknownSignalsGiveZeros)
{
    Tester t;
    t.state().setSignal(signal::kEngineSpeed, 1000);                   // 8000 = 0x1F40
    t.state().setSignal(signal::kCoolantTemperature, 50);              // 0x5A
    // An entry is 0x02, the position in the record, the size, two identifier bytes and the
    // position in the signal to copy from; positions count from 1. The first entry starts at byte
    // 2 of 0x1F40 and so yields 0x40, the last copies both bytes to positions 6 and 7. The stored
    // items keep the order position, size, identifier, source position.
    const Bytes define{0x2C, 0xF2, 0x02, 0x01, 0x01, 0x11, 0xAC, 0x02, // the word's low byte alone
                       0x02, 0x02, 0x02, 0x00, 0x0B, 0x01,  // a byte signal in two bytes: zero after it
                       0x02, 0x04, 0x02, 0x12, 0x34, 0x01,  // no such signal
                       0x02, 0x06, 0x02, 0x11, 0xAC, 0x01}; // the whole word, high byte first
    ASSERT_EQ(t.ask(define), (Bytes{0x6C, 0xF2}));
    EXPECT_EQ(t.ask({0x21, 0xF2}), (Bytes{0x61, 0xF2, 0x40, 0x5A, 0x00, 0x00, 0x00, 0x1F, 0x40}));
    const std::vector<DefinedItem> stored{
        {1, 1, 0x11AC, 2}, {2, 2, 0x000B, 1}, {4, 2, 0x1234, 1}, {6, 2, 0x11AC, 1}};
    EXPECT_EQ(t.state().definition(0xF2), stored);
}

TEST(EcuRecords, WithoutDefinitionsTheFactoryLayoutAndANewDefinitionReplacesTheOld)
{
    Tester t;
    t.state().setSignal(signal::kIdleAirControl, 33);
    // Nothing has been defined yet, but the record has the same 29 data bytes as after
    // StreamDefinition1. The shorter adaptation definition below brings it to 23, so old entries
    // are not left behind it.
    const Bytes factory = t.ask({0x21, 0xF0});
    ASSERT_EQ(factory.size(), 2u + 29u);
    EXPECT_EQ(factory[2 + 26], 33);
    EXPECT_EQ(t.ask({0x21, 0xF1}).size(), 2u + 36u);

    t.ask(ketrel::AdaptDefinition1());
    EXPECT_EQ(t.ask({0x21, 0xF0}).size(), 2u + 23u);
    t.ask(ketrel::StreamDefinition1());
    EXPECT_EQ(t.ask({0x21, 0xF0}).size(), 2u + 29u);
}

TEST(EcuRecords, SignalsMoveInTimeUnlessHeld)
{
    Tester t;
    std::set<std::uint16_t> speeds;
    std::set<std::uint8_t> lambda;
    for (int i = 0; i < 40; ++i) {
        const Bytes r = t.ask({0x21, 0xF0});
        // Engine speed is a word at data bytes 5 and 6, high byte first. Each round lasts about
        // 1.5 s, short enough to keep the session open.
        speeds.insert(static_cast<std::uint16_t>(r[2 + 5] << 8 | r[2 + 6]));
        lambda.insert(r[2 + 8]);
        t.now += 1s;
    }
    EXPECT_GT(speeds.size(), 5u);
    EXPECT_GT(lambda.size(), 3u);

    t.state().setSignal(signal::kEngineSpeed, 850);
    for (int i = 0; i < 5; ++i) {
        const Bytes r = t.ask({0x21, 0xF0});
        // A set signal is held while time goes on: 850 at eight counts per unit is 6800.
        EXPECT_EQ(r[2 + 5] << 8 | r[2 + 6], 6800);
        t.now += 700ms;
    }
}

// Builds the expected records: code high byte, low byte and status, plus the occurrence count in
// the long form, so 3 or 4 bytes each.
Bytes codeRecords(const std::vector<TroubleCode>& codes, bool longForm)
{
    Bytes out;
    for (const TroubleCode& c : codes) {
        out.push_back(static_cast<std::uint8_t>(c.code >> 8));
        out.push_back(static_cast<std::uint8_t>(c.code));
        out.push_back(c.status);
        if (longForm)
            out.push_back(c.occurrences);
    }
    return out;
}

TEST(EcuTroubleCodes, BothReadFormsListTheStoredCodesAndEitherClearEmptiesThem)
{
    using ketrel::TroubleCodeVariant;
    for (TroubleCodeVariant variant : {TroubleCodeVariant::ObdFull, TroubleCodeVariant::Korea}) {
        SCOPED_TRACE(variant == TroubleCodeVariant::Korea ? "Korea" : "Obd full");
        Tester t;
        // A copy, since the list in the state is emptied by the clear request further down.
        const std::vector<TroubleCode> codes = t.state().troubleCodes();
        ASSERT_EQ(codes.size(), 6u);
        EXPECT_EQ(codes.front().code, 0x0102);
        EXPECT_EQ(codes.back().code, 0x1602);

        const bool korea = variant == TroubleCodeVariant::Korea;
        const Bytes read = ketrel::troubleCodeReadRequest(variant);
        EXPECT_EQ(t.ask(read),
                  concat({static_cast<std::uint8_t>(korea ? 0x59 : 0x58), 6}, codeRecords(codes, korea)));
        const Bytes clear = ketrel::troubleCodeClearRequest(variant);
        EXPECT_EQ(t.ask(clear), (Bytes{0x54, clear[1], clear[2]}));
        EXPECT_EQ(t.ask(read), (Bytes{static_cast<std::uint8_t>(korea ? 0x59 : 0x58), 0}));
    }
}

TEST(EcuTroubleCodes, ASetListAndOnlyAsManyRecordsAsOneFrameHolds)
{
    Tester t;
    t.state().setTroubleCodes({{0xC12A, 0x20, 9}});
    EXPECT_EQ(t.ask({0x19, 0xDA, 0xFF, 0x00}), (Bytes{0x59, 1, 0xC1, 0x2A, 0x20, 9}));

    // 100 codes do not fit. Of the 255 data bytes, 2 go to the service byte and the count, which
    // leaves 253: 84 records of 3 bytes or 63 of 4. The count byte gives the records sent, not
    // those stored.
    t.state().setTroubleCodes(std::vector<TroubleCode>(100, TroubleCode{0x0101, 0x20, 1}));
    const Bytes shortForm = t.ask({0x18, 0x00, 0x00, 0x00});
    EXPECT_EQ(shortForm[1], 84);
    EXPECT_EQ(shortForm.size(), 2u + 84u * 3u);
    const Bytes longForm = t.ask({0x19, 0xDA, 0xFF, 0x00});
    EXPECT_EQ(longForm[1], 63);
    EXPECT_EQ(longForm.size(), 2u + 63u * 4u);
}

TEST(EcuIdentification, ReadsWritesAndTheChecksum)
{
    Tester t;
    t.state().setPartNumber(4294967295u);
    EXPECT_EQ(t.ask({0x21, 0x03}), (Bytes{0x61, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}));
    // High byte first in four bytes: 256 is 00 00 01 00. The value before it is the largest that
    // fits.
    t.state().setPartNumber(256);
    EXPECT_EQ(t.ask({0x21, 0x03}), (Bytes{0x61, 0x03, 0x00, 0x00, 0x01, 0x00}));

    const Bytes vin = t.ask({0x1A, 0x90});
    ASSERT_EQ(vin.size(), 2u + 17u + 1u);
    EXPECT_EQ(Bytes(vin.begin(), vin.begin() + 2), (Bytes{0x5A, 0x90}));
    EXPECT_EQ(vin.back(), 0x00);
    for (std::uint8_t id : ketrel::Bytes{0x91, 0x92, 0x94, 0x97, 0x98, 0x99}) {
        const Bytes r = t.ask({0x1A, id});
        ASSERT_GE(r.size(), 4u) << int(id);
        EXPECT_EQ(r[1], id);
        EXPECT_EQ(r.back(), 0x00);
    }

    // The text is stored without an end mark. Reading appends a 0x00, which is why the reply is
    // one byte longer than what was written.
    const Bytes written = concat(text("ABC"), Bytes(16, ' '));
    EXPECT_EQ(t.ask(concat({0x3B, 0x91}, written)), (Bytes{0x7B, 0x91}));
    EXPECT_EQ(t.ask({0x1A, 0x91}), concat(concat({0x5A, 0x91}, written), {0x00}));
    EXPECT_EQ(t.state().identification(0x91), written);

    t.state().setRomChecksum({0x12, 0xAB, 0x00, 0xFF});
    EXPECT_EQ(t.askAll({0x09, 0x06}), (std::vector<Bytes>{{0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF}}));
}

TEST(EcuIdentification, ChecksumInTwoFramesSendsAStrayFrameFirst)
{
    Tester t;
    t.state().setChecksumInTwoFrames(true);
    // askAll is needed here, because ask would return the stray frame and miss the checksum in the
    // second.
    const std::vector<Bytes> replies = t.askAll({0x09, 0x06});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].front(), 0x48);
    EXPECT_EQ(replies[1], concat({0x49, 0x06, 0x01}, t.state().romChecksum()));

    t.state().setChecksumInTwoFrames(false);
    EXPECT_EQ(t.askAll({0x09, 0x06}).size(), 1u);
}

TEST(EcuResets, BothEndTheSessionAndOnlyTheAdaptationResetForgetsLearnedValues)
{
    for (std::uint8_t type : {std::uint8_t{0x01}, std::uint8_t{0x02}}) {
        SCOPED_TRACE(int(type));
        Tester t;
        t.ask(ketrel::StreamDefinition1());
        t.ask({0x30, 0x12, 0x07, 0xFF});
        // StreamDefinition1 defines 0xF0 alone, so 0xF1 is read in its factory layout both before
        // and after the restart. That keeps the byte positions comparable, although the restart
        // drops definitions.
        const Bytes learnedBefore = t.ask({0x21, 0xF1});
        EXPECT_EQ(t.ask({0x11, type}), (Bytes{0x51, type}));
        EXPECT_TRUE(t.ask({0x3E}).empty()) << "the ECU restarts: a new wake-up is needed";
        EXPECT_EQ(t.state().restarts(), 1);
        EXPECT_FALSE(t.state().definition(0xF0));
        EXPECT_EQ(t.state().actuator(0x12), ActuatorState::EcuControl);

        // The reset ended the session, so without this the next read would come back empty and the
        // indexing below would run past it.
        t.ecu.startSession(t.now);
        const Bytes learnedAfter = t.ask({0x21, 0xF1});
        // Idle adaptation (position 14) and additive correction (position 33) of record 0xF1.
        if (type == 0x02) {
            EXPECT_EQ(t.state().learned(), LearnedValues{});
            EXPECT_EQ(learnedAfter[2 + 13], 128);
            EXPECT_EQ(learnedAfter[2 + 32], 128);
        } else {
            EXPECT_EQ(t.state().learned(), factoryLearned());
            EXPECT_EQ(learnedAfter[2 + 13], learnedBefore[2 + 13]);
        }
    }
}

TEST(EcuActuators, EveryRequestOfBothListsIsTakenAndShowsInTheState)
{
    using ketrel::ActuatorAction;
    Tester t;
    for (int item = 0; item < static_cast<int>(ketrel::ActuatorCodes.size()); ++item) {
        const std::uint8_t id = ketrel::ActuatorCodes[static_cast<std::size_t>(item)];
        // The first items are the injectors, where the item number is also the index. -1 stands
        // for an actuator without one.
        const int injector = item < ketrel::kInjectorItems ? item : -1;
        const std::pair<ActuatorAction, ActuatorState> actions[] = {
            {ActuatorAction::On, ActuatorState::On},
            {ActuatorAction::Off, ActuatorState::Off},
            {ActuatorAction::Release, ActuatorState::EcuControl}};
        for (const auto& [action, state] : actions) {
            const Bytes request = *ketrel::actuatorRequest(item, action);
            SCOPED_TRACE(testing::Message() << "item " << item << " action " << int(action));
            EXPECT_EQ(t.ask(request), (Bytes{0x70, id, request[2]}));
            EXPECT_EQ(t.state().actuator(id, injector), state);
        }
    }
}

TEST(EcuActuators, RelaysShowInTheSwitchBits)
{
    Tester t;
    // Each call reads the record afresh. The relay bits are its last byte, position 29, and the
    // engine bits the one before; the two reply bytes ahead of them shift the index.
    auto relayBits = [&] { return t.ask({0x21, 0xF0})[2 + 28]; };
    auto engineBits = [&] { return t.ask({0x21, 0xF0})[2 + 27]; };
    EXPECT_TRUE(relayBits() & 0x01);
    t.ask({0x30, 0x12, 0x07, 0x00});
    EXPECT_FALSE(relayBits() & 0x01) << "fuel pump off";
    t.ask({0x30, 0x12, 0x07, 0xFF});
    EXPECT_TRUE(relayBits() & 0x01);
    t.ask({0x30, 0x15, 0x07, 0xFF});
    EXPECT_TRUE(relayBits() & 0x08) << "air-conditioning clutch";
    // Gives control back instead of switching off. The clutch bit falls because the unit itself
    // does not ask for it here.
    t.ask({0x30, 0x15, 0x00});
    EXPECT_FALSE(relayBits() & 0x08);
    EXPECT_TRUE(engineBits() & 0x80) << "codes stored: lamp on";
    t.ask({0x30, 0x10, 0x07, 0x00});
    EXPECT_FALSE(engineBits() & 0x80);
}

TEST(EcuActuators, AnAdjustedActuatorsSignalFollowsTheValueByteUntilControlReturns)
{
    Tester t;
    t.ask(ketrel::StreamDefinition1());
    // Value table positions of the four adjustable actuators' signals in record 0xF0.
    const std::pair<int, int> positions[] = {{0, 26}, {1, 25}, {2, 27}, {3, 3}};
    for (const auto& [item, position] : positions) {
        const auto adjust = ketrel::adjustItem(item);
        ASSERT_TRUE(adjust);
        // Positions count from 1 behind two reply bytes, so position 26 is index 27.
        const std::size_t at = 1u + static_cast<std::size_t>(position);
        const std::uint8_t own = t.ask({0x21, 0xF0})[at];
        // XOR with a nonzero constant cannot give back the same byte, so the change is certain to
        // show: 33 becomes 123, for example. The limits 0 and 255 in the request let each byte
        // value through.
        const std::uint8_t value = static_cast<std::uint8_t>(own ^ 0x5A);
        EXPECT_EQ(t.ask(*ketrel::adjustmentRequest(adjust->code, value, 0, 255)),
                  (Bytes{0x70, adjust->code, 0x07}));
        EXPECT_EQ(t.ask({0x21, 0xF0})[at], value) << "item " << item;
        EXPECT_EQ(t.state().adjustment(adjust->code), value);
        EXPECT_EQ(t.ask(ketrel::returnControlRequest(adjust->code)), (Bytes{0x70, adjust->code, 0x00}));
        EXPECT_FALSE(t.state().adjustment(adjust->code));
        // Compared for a difference and not with own, as a signal that is no longer held may have
        // moved on meanwhile.
        EXPECT_NE(t.ask({0x21, 0xF0})[at], value) << "item " << item;
    }
}

TEST(EcuActuators, CrankshaftAdaptationIsAnsweredAndLearned)
{
    Tester t;
    // Starts from cleared values, so that the flag is not one left over from the factory set.
    t.state().setLearned(LearnedValues{});
    EXPECT_EQ(t.ask({0x30, 0x2C, 0x07, 0xFF}), (Bytes{0x70, 0x2C, 0x07}));
    EXPECT_TRUE(t.state().learned().crankshaftAdapted);
}

TEST(EcuSession, TesterPresentKeepsItPastTwentySecondsAndSilenceEndsIt)
{
    Tester t;
    ASSERT_EQ(t.ecu.config().sessionTimeout, 5000ms);
    // The keep-alive goes out every 5 s of an idle link.
    for (int tick = 0; tick < 5; ++tick) {
        // 4494 ms, the bytes of the request and the 500 ms in askAll make a period of about 5 s.
        // The timeout runs from the end of the previous reply, later than the previous request,
        // and so is just not reached. Five ticks give about 25 s, which a single timeout could not
        // span.
        t.now += 5s - 500ms - 6ms; // askAll itself lets 500 ms pass
        EXPECT_EQ(t.ask({0x3E}), (Bytes{0x7E})) << "tick " << tick;
    }
    EXPECT_EQ(t.ask({0x21, 0xF0}).front(), 0x61);

    // Added to what askAll let pass after the last reply, this makes more than 5 s of silence.
    t.now += 5s;
    EXPECT_TRUE(t.ask({0x21, 0xF0}).empty());
    EXPECT_TRUE(t.ask({0x3E}).empty()) << "once ended it takes a new wake-up";
}

} // namespace

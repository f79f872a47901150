#include "diagnostics/Identification.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

using namespace ketrel;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

Bytes withText(Bytes head, const char* latin)
{
    for (const char* p = latin; *p; ++p)
        head.push_back(std::uint8_t(*p));
    return head;
}

using D = IdentificationDisplay;

struct DisplayCase {
    const char* name;
    IdentificationDisplay display;
    Bytes response;
    QString text;
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentificationDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(IdentificationDisplayTest, ShowsTheResponse)
{
    const DisplayCase& c = GetParam();
    EXPECT_EQ(identificationDisplayText(c.display, c.response), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationDisplayTest,
    testing::Values(
        DisplayCase{"PartNumber256", D::PartNumber, {0x61, 0x03, 0x00, 0x00, 0x01, 0x00}, u("256")},
        DisplayCase{"PartNumberHighByteFirst", D::PartNumber, {0x61, 0x03, 0x12, 0x34, 0x56, 0x78}, u("305419896")},
        DisplayCase{"PartNumberLargest", D::PartNumber, {0x61, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}, u("4294967295")},
        DisplayCase{"PartNumberZero", D::PartNumber, {0x61, 0x03, 0x00, 0x00, 0x00, 0x00}, u("0")},
        DisplayCase{"PartNumberIgnoresLaterBytes", D::PartNumber, {0x61, 0x03, 0x00, 0x00, 0x01, 0x00, 0x09}, u("256")},
        DisplayCase{"PartNumberNegativeResponseIsEmpty", D::PartNumber, {0x7F, 0x21, 0x12}, QString()},
        DisplayCase{"PartNumberThreeBytesIsEmpty", D::PartNumber, {0x61, 0x03, 0x00, 0x01, 0x00}, QString()},
        DisplayCase{"Text17Letters", D::Text, withText({0x5A, 0x90}, "XTA21099043512345"), u("XTA21099043512345")},
        DisplayCase{"TextEndsAtZeroByte", D::Text, withText({0x5A, 0x90, 'X', 'T', 'A', 0x00}, "21099043512"),
                    u("XTA")},
        DisplayCase{"TextIsWindows1251", D::Text, {0x5A, 0x91, 0xC2, 0xE0, 0xE7, 0xA8}, u("ВазЁ")},
        DisplayCase{"TextNegativeResponse", D::Text, {0x7F, 0x1A, 0x31}, u("1")},
        DisplayCase{"TextNothingAfterHeader", D::Text, {0x5A, 0x90}, QString()},
        DisplayCase{"TextOneByte", D::Text, {0x5A}, QString()},
        DisplayCase{"Checksum", D::Checksum, {0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF}, u("12AB00FF")},
        DisplayCase{"ChecksumNothingAfterHeader", D::Checksum, {0x49, 0x06, 0x01}, QString()},
        DisplayCase{"ChecksumShortResponse", D::Checksum, {0x49}, QString()}),
    [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    std::uint8_t identifier;
    QString text;
    const char* body; // the 19 text bytes, Latin-1 for readability
};

class IdentificationWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(IdentificationWriteTest, SendsNineteenTextBytes)
{
    const WriteCase& c = GetParam();
    const Bytes expected = withText({0x3B, c.identifier}, c.body);
    ASSERT_EQ(expected.size(), 21u);
    EXPECT_EQ(identificationWriteRequest(c.identifier, c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationWriteTest,
    testing::Values(WriteCase{"PaddedWithSpaces", 0x91, u("ABC"), "ABC                "},
                    WriteCase{"CutTo19", 0x90, u("ABCDEFGHIJKLMNOPQRSTUVWXY"), "ABCDEFGHIJKLMNOPQRS"},
                    WriteCase{"Exactly19", 0x99, u("0123456789012345678"), "0123456789012345678"},
                    WriteCase{"EmptyIsAllSpaces", 0x92, QString(), "                   "},
                    WriteCase{"CyrillicInWindows1251", 0x94, u("Ваз"), "\xC2\xE0\xE7                "},
                    // One character outside the BMP is two UTF-16 units but one byte.
                    WriteCase{"CountsCharactersNotUtf16Units", 0x97, u("\U0001F600ABCDEFGHIJKLMNOPQRS"),
                              "?ABCDEFGHIJKLMNOPQR"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(IdentificationWriteTarget, MapsTheEightButtons)
{
    const std::pair<const char*, std::uint8_t> expected[] = {{"Edit2", 0x90}, {"Edit5", 0x90}, {"Edit6", 0x91},
                                                              {"Edit7", 0x92}, {"Edit8", 0x94}, {"Edit9", 0x97},
                                                              {"Edit10", 0x98}, {"Edit11", 0x99}};
    for (int n = 1; n <= 8; ++n) {
        const auto byNumber = identificationWriteTarget(n);
        const auto byName = identificationWriteTarget(QStringLiteral("SpeedButton%1").arg(n));
        ASSERT_TRUE(byNumber && byName) << n;
        EXPECT_STREQ(byNumber->field, expected[n - 1].first) << n;
        EXPECT_EQ(byNumber->identifier, expected[n - 1].second) << n;
        EXPECT_STREQ(byName->field, byNumber->field) << n;
        EXPECT_EQ(byName->identifier, byNumber->identifier) << n;
    }
}

TEST(IdentificationWriteTarget, AnyOtherSenderSelectsNothing)
{
    EXPECT_FALSE(identificationWriteTarget(0));
    EXPECT_FALSE(identificationWriteTarget(9));
    for (const char* name : {"SpeedButton0", "SpeedButton9", "SpeedButton10", "SpeedButton01", "Button1", ""})
        EXPECT_FALSE(identificationWriteTarget(u(name))) << name;
}

// Plays the window and the control unit: answers are queued per request, the link follows the
// UpdateLinkState rule, and every action of the sequence is logged.
class FakeHost {
public:
    std::map<Bytes, std::deque<Bytes>> answers;
    std::deque<Bytes> extraFrames;
    std::vector<std::string> log;
    bool linkUp = true;

    IdentificationHost host()
    {
        IdentificationHost h;
        h.linkReady = [this] { return linkUp; };
        h.waitForIdle = [this] { log.push_back("wait"); };
        h.request = [this](const Bytes& request) {
            log.push_back("request " + hex(request));
            // With the link down the exchange is refused, as ZaprosECU does.
            m_last = linkUp ? next(answers[request]) : Bytes{};
            return m_last;
        };
        h.sleep = [this](std::chrono::milliseconds ms) { log.push_back("sleep " + std::to_string(ms.count())); };
        h.receiveFrame = [this] {
            log.push_back("receive");
            m_last = next(extraFrames);
            return m_last;
        };
        h.updateLinkState = [this](std::uint8_t positive) {
            linkUp = !m_last.empty() && (m_last[0] == positive || m_last[0] == 0x7F);
        };
        h.show = [this](const char* field, const QString& text) {
            log.push_back(std::string("show ") + field + "=" + text.toStdString());
        };
        h.setStreamOn = [this](bool on) { log.push_back(on ? "stream on" : "stream off"); };
        return h;
    }

private:
    static Bytes next(std::deque<Bytes>& queue)
    {
        if (queue.empty())
            return {};
        Bytes b = queue.front();
        queue.pop_front();
        return b;
    }

    static std::string hex(const Bytes& bytes)
    {
        std::string s;
        for (std::uint8_t b : bytes)
            s += QString::asprintf(s.empty() ? "%02X" : " %02X", unsigned(b)).toStdString();
        return s;
    }

    Bytes m_last;
};

const Bytes kPartNumber{0x61, 0x03, 0x00, 0x00, 0x01, 0x00};
const Bytes kVin = withText({0x5A, 0x90}, "XTA21099043512345");
const Bytes kChecksum{0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF};

struct SequenceCase {
    const char* name;
    bool main; // else the additional read
    std::map<Bytes, std::deque<Bytes>> answers;
    std::deque<Bytes> extraFrames;
    std::vector<std::string> log;
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentificationSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(IdentificationSequenceTest, StepsThroughRequestsAndFields)
{
    const SequenceCase& c = GetParam();
    FakeHost fake;
    fake.answers = c.answers;
    fake.extraFrames = c.extraFrames;
    runIdentificationSequence(c.main ? mainIdentificationSequence() : additionalIdentificationSequence(),
                              fake.host());
    EXPECT_EQ(fake.log, c.log);
}

using Answers = std::map<Bytes, std::deque<Bytes>>;

const std::vector<std::string> kMainHead = {
    "stream off", "request 21 03", "show Edit1=256", "wait", "request 1A 90", "show Edit2=XTA21099043512345",
    "wait", "request 09 06"};

std::vector<std::string> mainLog(std::vector<std::string> tail)
{
    std::vector<std::string> log = kMainHead;
    log.insert(log.end(), tail.begin(), tail.end());
    return log;
}

Bytes text(std::uint8_t id, const char* letters)
{
    return withText({0x5A, id}, letters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationSequenceTest,
    testing::Values(
        SequenceCase{"MainReadFillsThreeFieldsThenStreamOn", true,
                     Answers{{{0x21, 0x03}, {kPartNumber}}, {{0x1A, 0x90}, {kVin}}, {{0x09, 0x06}, {kChecksum}}},
                     {}, mainLog({"show Edit3=12AB00FF", "stream on"})},
        SequenceCase{"MainReadEmptyChecksumStillTurnsStreamOn", true,
                     Answers{{{0x21, 0x03}, {kPartNumber}},
                             {{0x1A, 0x90}, {kVin}},
                             {{0x09, 0x06}, {{0x49, 0x06, 0x01}}}},
                     {}, mainLog({"show Edit3=", "stream on"})},
        SequenceCase{"MainReadStrayFrameIsReplacedByTheNext", true,
                     Answers{{{0x21, 0x03}, {kPartNumber}},
                             {{0x1A, 0x90}, {kVin}},
                             {{0x09, 0x06}, {{0x48, 0x6B, 0x10}}}},
                     {kChecksum}, mainLog({"sleep 300", "receive", "show Edit3=12AB00FF", "stream on"})},
        SequenceCase{"MainReadStrayFrameWithoutFollowerEnds", true,
                     Answers{{{0x21, 0x03}, {kPartNumber}},
                             {{0x1A, 0x90}, {kVin}},
                             {{0x09, 0x06}, {{0x48, 0x6B, 0x10}}}},
                     {}, mainLog({"sleep 300", "receive"})},
        SequenceCase{"MainReadNegativeChecksumUsedWithoutPause", true,
                     Answers{{{0x21, 0x03}, {kPartNumber}},
                             {{0x1A, 0x90}, {kVin}},
                             {{0x09, 0x06}, {{0x7F, 0x09, 0x11, 0x22}}}},
                     {}, mainLog({"show Edit3=22", "stream on"})},
        SequenceCase{"MainReadEmptyFirstAnswerEnds", true, Answers{}, {}, {"stream off", "request 21 03"}},
        // Shown first, then the link found down ends the sequence before the next request.
        SequenceCase{"MainReadUnexpectedAnswerShownThenEnds", true,
                     Answers{{{0x21, 0x03}, {{0x50, 0x03, 0x00, 0x00, 0x00, 0x07}}}}, {},
                     {"stream off", "request 21 03", "show Edit1=7"}},
        SequenceCase{"AdditionalReadAllSeven", false,
                     Answers{{{0x1A, 0x90}, {text(0x90, "A")}},
                             {{0x1A, 0x91}, {text(0x91, "B")}},
                             {{0x1A, 0x92}, {text(0x92, "C")}},
                             {{0x1A, 0x94}, {text(0x94, "D")}},
                             {{0x1A, 0x97}, {text(0x97, "E")}},
                             {{0x1A, 0x98}, {text(0x98, "F")}},
                             {{0x1A, 0x99}, {text(0x99, "G")}}},
                     {},
                     {"request 1A 90", "show Edit5=A", "wait", "request 1A 91", "show Edit6=B", "wait",
                      "request 1A 92", "show Edit7=C", "wait", "request 1A 94", "show Edit8=D", "wait",
                      "request 1A 97", "show Edit9=E", "wait", "request 1A 98", "show Edit10=F", "wait",
                      "request 1A 99", "show Edit11=G"}},
        SequenceCase{"AdditionalReadEmptyThirdAnswerLeavesTheRest", false,
                     Answers{{{0x1A, 0x90}, {text(0x90, "A")}},
                             {{0x1A, 0x91}, {text(0x91, "B")}},
                             {{0x1A, 0x94}, {text(0x94, "D")}}},
                     {},
                     {"request 1A 90", "show Edit5=A", "wait", "request 1A 91", "show Edit6=B", "wait",
                      "request 1A 92"}},
        SequenceCase{"AdditionalReadUnexpectedFirstAnswerShownThenEnds", false,
                     Answers{{{0x1A, 0x90}, {{0x50, 0x90, 'Q'}}}, {{0x1A, 0x91}, {text(0x91, "B")}}}, {},
                     {"request 1A 90", "show Edit5=Q"}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST(IdentificationSequence, NegativeAnswerKeepsTheLinkAndGoesOn)
{
    FakeHost fake;
    fake.answers = {{{0x1A, 0x90}, {{0x7F, 0x1A, 0x31}}}, {{0x1A, 0x91}, {text(0x91, "B")}}};
    runIdentificationSequence(additionalIdentificationSequence(), fake.host());
    ASSERT_GE(fake.log.size(), 5u);
    EXPECT_EQ(fake.log[1], "show Edit5=1");
    EXPECT_EQ(fake.log[3], "request 1A 91");
    EXPECT_EQ(fake.log[4], "show Edit6=B");
}

} // namespace

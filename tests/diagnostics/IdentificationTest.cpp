/*
 * Checks how ECU identification data is shown, written and read in sequence. Three parameter
 * tables drive most of it: response bytes against display text, text against the write request,
 * and scripted ECU answers against a whole read. For the last, run() plays the answers through a
 * simulated link and records the requests sent, the fields shown, and the link and stream state
 * left behind, which the test compares with the table. The button mapping has a plain test of its
 * own, and main() creates the Qt application before the tests start.
 */
#include "diagnostics/Identification.h"

#include "QtPrinters.h"
#include "tests/support/Hex.h"
#include "tests/support/SimLink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace ketrel;

namespace
{

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Appends the characters up to the terminating zero, one byte each and without conversion, so
// escapes such as \xC2 arrive unchanged as Windows-1251 bytes. A zero byte inside a response
// therefore has to come in through head, as in the TextEndsAtZeroByte case.
Bytes withText(Bytes head, const char* latin)
{
    for (const char* p = latin; *p; ++p)
        head.push_back(std::uint8_t(*p));
    return head;
}

using D = IdentificationDisplay;

struct DisplayCase {
    // Also becomes the suffix of the test's name, so it has to be unique within its table and free
    // of spaces and hyphens.
    const char* name;
    IdentificationDisplay display;
    Bytes response;
    QString text;
};

// GoogleTest finds this overload by argument type and prints the case by name; without it a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentificationDisplayTest : public testing::TestWithParam<DisplayCase>
{
};

TEST_P(IdentificationDisplayTest, ShowsTheResponse)
{
    const DisplayCase& c = GetParam();
    EXPECT_EQ(identificationDisplayText(c.display, c.response), c.text);
}

// A part number is the four bytes after a two-byte header, high byte first: 12 34 56 78 gives
// 0x12345678, which is 305419896. The largest value, 4294967295, needs an unsigned 32-bit result.
// The three-byte refusal and the five-byte response are too short for it and give an empty text.
// Text starts after two bytes even in a refusal, so 7F 1A 31 shows its last byte, 0x31, as "1".
// The checksum skips three bytes and writes the rest as upper-case hex without separators.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationDisplayTest,
    testing::Values(
        DisplayCase{"PartNumber256", D::PartNumber, {0x61, 0x03, 0x00, 0x00, 0x01, 0x00}, u("256")},
        DisplayCase{
            "PartNumberHighByteFirst", D::PartNumber, {0x61, 0x03, 0x12, 0x34, 0x56, 0x78}, u("305419896")},
        DisplayCase{
            "PartNumberLargest", D::PartNumber, {0x61, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}, u("4294967295")},
        DisplayCase{"PartNumberZero", D::PartNumber, {0x61, 0x03, 0x00, 0x00, 0x00, 0x00}, u("0")},
        DisplayCase{"PartNumberIgnoresLaterBytes",
                    D::PartNumber,
                    {0x61, 0x03, 0x00, 0x00, 0x01, 0x00, 0x09},
                    u("256")},
        DisplayCase{"PartNumberNegativeResponseIsEmpty", D::PartNumber, {0x7F, 0x21, 0x12}, QString()},
        DisplayCase{"PartNumberThreeBytesIsEmpty", D::PartNumber, {0x61, 0x03, 0x00, 0x01, 0x00}, QString()},
        DisplayCase{"Text17Letters", D::Text, withText({0x5A, 0x90}, "XTA21099043512345"),
                    u("XTA21099043512345")},
        DisplayCase{"TextEndsAtZeroByte", D::Text, withText({0x5A, 0x90, 'X', 'T', 'A', 0x00}, "21099043512"),
                    u("XTA")},
        DisplayCase{"TextIsWindows1251", D::Text, {0x5A, 0x91, 0xC2, 0xE0, 0xE7, 0xA8}, u("ВазЁ")},
        DisplayCase{"TextNegativeResponse", D::Text, {0x7F, 0x1A, 0x31}, u("1")},
        DisplayCase{"TextNothingAfterHeader", D::Text, {0x5A, 0x90}, QString()},
        DisplayCase{"TextOneByte", D::Text, {0x5A}, QString()},
        DisplayCase{"Checksum", D::Checksum, {0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF}, u("12AB00FF")},
        DisplayCase{"ChecksumNothingAfterHeader", D::Checksum, {0x49, 0x06, 0x01}, QString()},
        DisplayCase{"ChecksumShortResponse", D::Checksum, {0x49}, QString()}),
    [](const testing::TestParamInfo<DisplayCase>& p) { return std::string(p.param.name); });

struct WriteCase {
    const char* name;
    std::uint8_t identifier;
    QString text;
    const char* body; // the 19 text bytes, Latin-1 for readability
};

class IdentificationWriteTest : public testing::TestWithParam<WriteCase>
{
};

TEST_P(IdentificationWriteTest, SendsNineteenTextBytes)
{
    const WriteCase& c = GetParam();
    // The request is the service byte 0x3B, the identifier, then the text with no length byte or
    // terminator.
    const Bytes expected = withText({0x3B, c.identifier}, c.body);
    // Two leading bytes and 19 of text make 21. This checks the table's own literal, so a
    // miscounted run of spaces stops the test here and is not mistaken for a wrong request.
    ASSERT_EQ(expected.size(), 21u);
    EXPECT_EQ(identificationWriteRequest(c.identifier, c.text), expected);
}

// Short text is filled up with spaces, so "ABC" gets 16 of them, and the 25 letters of CutTo19
// stop after S. In the last case the emoji has no Windows-1251 byte and becomes "?", which leaves
// room for 18 letters, A to R. Counting its two UTF-16 units would leave room for 17 and end at Q.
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
    [](const testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

TEST(IdentificationWriteTarget, MapsTheEightButtons)
{
    using F = IdentificationField;
    // Indexed by button number less one. The first two buttons share identifier 0x90 and differ in
    // the field alone, so both members have to be compared.
    const std::pair<F, std::uint8_t> expected[] = {
        {F::Vin, 0x90},      {F::Record90, 0x90}, {F::Record91, 0x91}, {F::Record92, 0x92},
        {F::Record94, 0x94}, {F::Record97, 0x97}, {F::Record98, 0x98}, {F::Record99, 0x99}};
    for (int n = 1; n <= 8; ++n) {
        const auto target = identificationWriteTarget(n);
        // An empty target has to end the test here, because the next lines dereference it.
        ASSERT_TRUE(target) << n;
        EXPECT_EQ(target->field, expected[n - 1].first) << n;
        EXPECT_EQ(target->identifier, expected[n - 1].second) << n;
    }
    // Buttons count from 1 to 8, so the numbers just outside that range give no target.
    EXPECT_FALSE(identificationWriteTarget(0));
    EXPECT_FALSE(identificationWriteTarget(9));
}

// The window's edit of each field, as the window tests name them.
const char* fieldName(IdentificationField field)
{
    using F = IdentificationField;
    static const std::pair<F, const char*> names[] = {
        {F::PartNumber, "Edit1"},  {F::Vin, "Edit2"},      {F::RomChecksum, "Edit3"},
        {F::ProtocolKey, "Edit4"}, {F::Record90, "Edit5"}, {F::Record91, "Edit6"},
        {F::Record92, "Edit7"},    {F::Record94, "Edit8"}, {F::Record97, "Edit9"},
        {F::Record98, "Edit10"},   {F::Record99, "Edit11"}};
    for (const auto& [f, name] : names)
        if (f == field)
            return name;
    // Reached for a field that the table lacks; the shown entry then reads "?=..." and fails the
    // comparison with the expected list.
    return "?";
}

// One scripted answer of the simulated ECU, used up by the request it belongs to; a request
// without one is met with silence. `then` follows the answer on the line unasked.
struct Answer {
    // Compared whole with the incoming request, service byte included.
    Bytes request;
    Bytes reply;
    // The default lets a table entry give a request and a reply alone.
    std::vector<Bytes> then = {};
};

// The sequence on a link to the simulated ECU: the requests on the line, the fields shown, and
// the link and stream after.
struct SequenceRun {
    std::vector<std::string> requests;
    std::vector<std::string> shown;
    bool linkUp;
    bool streamOn;
};

// Plays one sequence on a link made for this call, so no state carries over between cases. The
// order of the answers matters only between entries with the same request: the handler takes the
// first match and removes it, so a repeated request needs a second entry to be answered again.
SequenceRun run(bool main, std::vector<Answer> answers)
{
    test::SimLink s;
    // The three service handlers hold the same list through this pointer, so an answer used by one
    // is gone for all. Copies of the list in each handler would still work for different services,
    // but the script would no longer be one record of what is left.
    auto script = std::make_shared<std::vector<Answer>>(std::move(answers));
    for (std::uint8_t service : {std::uint8_t{0x21}, std::uint8_t{0x1A}, std::uint8_t{0x09}}) {
        s.ecu->setService(
            service,
            [script](const Bytes& request, sim::AdapterLineEcu::Context& ctx) -> std::optional<Bytes> {
                for (auto it = script->begin(); it != script->end(); ++it) {
                    if (it->request == request) {
                        // Copied before the erase, which destroys the element that the iterator
                        // points to.
                        const Answer a = *it;
                        script->erase(it);
                        ctx.followUps = a.then;
                        return a.reply;
                    }
                }
                return std::nullopt;
            });
    }
    // Starting with the stream on means that a final "off" was caused by the sequence itself.
    s.link.setStreamOn(true);
    SequenceRun r;
    runIdentificationSequence(main ? mainIdentificationSequence() : additionalIdentificationSequence(),
                              s.link, [&r](IdentificationField field, const QString& text) {
                                  // Each call adds an entry, even when the text is empty, so
                                  // "Edit3=" differs from a field that was not shown at all.
                                  r.shown.push_back(std::string(fieldName(field)) + "=" + text.toStdString());
                              });
    // Repeated attempts are listed too, which is how the cases see the second try after silence.
    for (const Bytes& request : s.requestsSent())
        r.requests.push_back(test::hexText(request).toStdString());
    r.linkUp = s.link.linkUp();
    r.streamOn = s.link.streamOn();
    return r;
}

const Bytes kPartNumber{0x61, 0x03, 0x00, 0x00, 0x01, 0x00};
const Bytes kVin = withText({0x5A, 0x90}, "XTA21099043512345");
const Bytes kChecksum{0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF};
// Starts with 0x48, which is neither the 0x49 of the checksum response nor the 0x7F of a refusal.
const Bytes kStray{0x48, 0x6B, 0x10};

Bytes text(std::uint8_t id, const char* letters)
{
    return withText({0x5A, id}, letters);
}

struct SequenceCase {
    const char* name;
    bool main; // else the additional read
    std::vector<Answer> answers;
    std::vector<std::string> requests;
    std::vector<std::string> shown;
    bool linkUp;
    bool streamOn;
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentificationSequenceTest : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(IdentificationSequenceTest, StepsThroughRequestsAndFields)
{
    const SequenceCase& c = GetParam();
    const SequenceRun r = run(c.main, c.answers);
    EXPECT_EQ(r.requests, c.requests);
    EXPECT_EQ(r.shown, c.shown);
    EXPECT_EQ(r.linkUp, c.linkUp);
    EXPECT_EQ(r.streamOn, c.streamOn);
}

// Orders of a complete read. Cases that end early spell out their shorter lists, and a request
// tried twice appears twice in them.
const std::vector<std::string> kMainRequests = {"21 03", "1A 90", "09 06"};
const std::vector<std::string> kAdditionalRequests = {"1A 90", "1A 91", "1A 92", "1A 94",
                                                      "1A 97", "1A 98", "1A 99"};

std::vector<std::string> mainShown(const char* checksum)
{
    return {"Edit1=256", "Edit2=XTA21099043512345", std::string("Edit3=") + checksum};
}

// An unexpected answer is still decoded before the read ends: 50 03 00 00 00 07 puts 7 in Edit1
// although the response does not start with 0x61. A refused checksum loses its first three bytes
// like any other, so 7F 09 11 22 shows "22". The stream tells the two reads apart: after an
// unexpected first answer the main read leaves it off, while the additional read leaves it on.
// Silence leaves it off in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationSequenceTest,
    testing::Values(
        SequenceCase{"MainReadFillsThreeFieldsThenStreamOn",
                     true,
                     {{{0x21, 0x03}, kPartNumber}, {{0x1A, 0x90}, kVin}, {{0x09, 0x06}, kChecksum}},
                     kMainRequests,
                     mainShown("12AB00FF"),
                     true,
                     true},
        SequenceCase{"MainReadEmptyChecksumStillTurnsStreamOn",
                     true,
                     {{{0x21, 0x03}, kPartNumber}, {{0x1A, 0x90}, kVin}, {{0x09, 0x06}, {0x49, 0x06, 0x01}}},
                     kMainRequests,
                     mainShown(""),
                     true,
                     true},
        SequenceCase{"MainReadStrayFrameIsReplacedByTheNext",
                     true,
                     {{{0x21, 0x03}, kPartNumber}, {{0x1A, 0x90}, kVin}, {{0x09, 0x06}, kStray, {kChecksum}}},
                     kMainRequests,
                     mainShown("12AB00FF"),
                     true,
                     true},
        // The stray frame is not shown, and no answer after it ends the read with the link down.
        SequenceCase{"MainReadStrayFrameWithoutFollowerEnds",
                     true,
                     {{{0x21, 0x03}, kPartNumber}, {{0x1A, 0x90}, kVin}, {{0x09, 0x06}, kStray}},
                     kMainRequests,
                     {"Edit1=256", "Edit2=XTA21099043512345"},
                     false,
                     false},
        SequenceCase{
            "MainReadNegativeChecksumUsedAsItStands",
            true,
            {{{0x21, 0x03}, kPartNumber}, {{0x1A, 0x90}, kVin}, {{0x09, 0x06}, {0x7F, 0x09, 0x11, 0x22}}},
            kMainRequests,
            mainShown("22"),
            true,
            true},
        // Silence: the exchange's second attempt, then the link is down and the read ends.
        SequenceCase{"MainReadUnansweredEnds", true, {}, {"21 03", "21 03"}, {}, false, false},
        // Shown first, then the link found down ends the sequence before the next request.
        SequenceCase{"MainReadUnexpectedAnswerShownThenEnds",
                     true,
                     {{{0x21, 0x03}, {0x50, 0x03, 0x00, 0x00, 0x00, 0x07}}},
                     {"21 03"},
                     {"Edit1=7"},
                     false,
                     false},
        SequenceCase{"AdditionalReadAllSeven",
                     false,
                     {{{0x1A, 0x90}, text(0x90, "A")},
                      {{0x1A, 0x91}, text(0x91, "B")},
                      {{0x1A, 0x92}, text(0x92, "C")},
                      {{0x1A, 0x94}, text(0x94, "D")},
                      {{0x1A, 0x97}, text(0x97, "E")},
                      {{0x1A, 0x98}, text(0x98, "F")},
                      {{0x1A, 0x99}, text(0x99, "G")}},
                     kAdditionalRequests,
                     {"Edit5=A", "Edit6=B", "Edit7=C", "Edit8=D", "Edit9=E", "Edit10=F", "Edit11=G"},
                     true,
                     true},
        // A refusal keeps the link, its text is shown and the read goes on.
        SequenceCase{"AdditionalReadRefusalShownAndGoesOn",
                     false,
                     {{{0x1A, 0x90}, {0x7F, 0x1A, 0x31}},
                      {{0x1A, 0x91}, text(0x91, "B")},
                      {{0x1A, 0x92}, text(0x92, "C")},
                      {{0x1A, 0x94}, text(0x94, "D")},
                      {{0x1A, 0x97}, text(0x97, "E")},
                      {{0x1A, 0x98}, text(0x98, "F")},
                      {{0x1A, 0x99}, text(0x99, "G")}},
                     kAdditionalRequests,
                     {"Edit5=1", "Edit6=B", "Edit7=C", "Edit8=D", "Edit9=E", "Edit10=F", "Edit11=G"},
                     true,
                     true},
        SequenceCase{"AdditionalReadUnansweredThirdLeavesTheRest",
                     false,
                     {{{0x1A, 0x90}, text(0x90, "A")},
                      {{0x1A, 0x91}, text(0x91, "B")},
                      {{0x1A, 0x94}, text(0x94, "D")}},
                     {"1A 90", "1A 91", "1A 92", "1A 92"},
                     {"Edit5=A", "Edit6=B"},
                     false,
                     false},
        SequenceCase{"AdditionalReadUnexpectedFirstAnswerShownThenEnds",
                     false,
                     {{{0x1A, 0x90}, {0x50, 0x90, 'Q'}}, {{0x1A, 0x91}, text(0x91, "B")}},
                     {"1A 90"},
                     {"Edit5=Q"},
                     false,
                     true}),
    [](const testing::TestParamInfo<SequenceCase>& p) { return std::string(p.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // Constructed first and alive until the run ends, since Qt event loops and timers need an
    // application object.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // The result is nonzero when a test fails and becomes the exit code.
    return RUN_ALL_TESTS();
}

// The identification displays for any response, the write request for any text, and the read
// sequences against a unit that answers anything. The first input byte picks which.

#include "FuzzCheck.h"

#include "diagnostics/Identification.h"
#include "link/KwpServices.h"
#include "platform/Cp1251.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ketrel;

namespace
{

// Lowercase digits are refused, and an empty text passes, which the checksum display needs for
// responses of three bytes or fewer.
bool isUpperHex(const QString& text)
{
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// Each display is checked twice: the general function must agree with the specific one, and the
// text must match a result worked out here from the raw bytes.
void checkDisplays(const Bytes& response)
{
    const QString part = identificationDisplayText(IdentificationDisplay::PartNumber, response);
    FUZZ_CHECK(part == partNumberText(response));
    if (response.size() < 6) {
        FUZZ_CHECK(part.isEmpty());
    } else {
        // The number is bytes 2 to 5, highest first: 00 01 00 02 gives 65538. Widening before the
        // shift keeps a high first byte from landing in the sign bit of an int.
        const quint64 value = quint64(response[2]) << 24 | quint64(response[3]) << 16 |
                              quint64(response[4]) << 8 | quint64(response[5]);
        FUZZ_CHECK(part == QString::number(value));
    }

    const QString text = identificationDisplayText(IdentificationDisplay::Text, response);
    FUZZ_CHECK(text == identificationText(response));
    std::size_t textBytes = 0;
    // The size test comes first, so a response of two bytes or fewer leaves the count at 0 without
    // reading past its end.
    while (2 + textBytes < response.size() && response[2 + textBytes] != 0)
        ++textBytes;
    FUZZ_CHECK(std::size_t(text.size()) == textBytes);
    // Every byte maps to one character and back, so the text is exactly the bytes before the zero.
    const Bytes back = unicodeToCp1251(text);
    // The comparison is skipped for an empty text, since the response may then be too short for an
    // offset of 2 to be valid.
    FUZZ_CHECK(textBytes == 0 || std::memcmp(back.data(), response.data() + 2, textBytes) == 0);

    const QString checksum = identificationDisplayText(IdentificationDisplay::Checksum, response);
    FUZZ_CHECK(checksum == checksumText(response));
    // Subtracting only when there are more than three bytes keeps the unsigned size from wrapping
    // round. Five bytes give a tail of 2 and so four hex digits.
    const std::size_t tail = response.size() > 3 ? response.size() - 3 : 0;
    FUZZ_CHECK(std::size_t(checksum.size()) == 2 * tail && isUpperHex(checksum));
    const QByteArray raw = QByteArray::fromHex(checksum.toLatin1());
    FUZZ_CHECK(tail == 0 || std::memcmp(raw.constData(), response.data() + 3, tail) == 0);
}

// Code points, a surrogate pair counting once and a lone surrogate as a character of its own.
std::vector<char32_t> codePoints(const QString& text)
{
    // For example, the units D83D DE00 become the single point 1F600, and the extra increment
    // steps over the second half.
    std::vector<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

void checkWriteRequest(std::uint8_t identifier, const QString& text)
{
    // The length is fixed whatever the text: a longer one is cut and a shorter one filled up with
    // spaces.
    const Bytes request = identificationWriteRequest(identifier, text);
    FUZZ_CHECK(request.size() == 2 + kIdentificationTextLength);
    FUZZ_CHECK(request[0] == kwp::kWriteDataByLocalIdentifier && request[1] == identifier);
    // Counting by code point means a surrogate pair takes one place in the request and yields one
    // '?', not two.
    const std::vector<char32_t> points = codePoints(text);
    for (std::size_t i = 0; i < kIdentificationTextLength; ++i) {
        const std::uint8_t b = request[2 + i];
        if (i >= points.size()) {
            FUZZ_CHECK(b == 0x20);
        } else if (points[i] <= 0xFFFF && isCp1251Char(QChar(char16_t(points[i])))) {
            // The byte is checked by decoding it back. The range test before the narrowing
            // matters: 0x10041 cut to 16 bits would be 0x41 and pass for an 'A'.
            FUZZ_CHECK(cp1251ToUnicode(b).unicode() == points[i]);
        } else {
            FUZZ_CHECK(b == '?');
        }
    }
}

// Answers from the input: a length byte, then that many bytes; an exhausted input answers nothing.
class FuzzedUnit
{
public:
    // The bytes are not copied, so the input must outlive the unit. Answers and flags draw on the
    // same position, so the order of the calls decides what each one gets.
    FuzzedUnit(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    Bytes answer()
    {
        if (m_at >= m_size)
            return {};
        const std::size_t announced = m_data[m_at++];
        // An announced length beyond the input is cut to what is left: 10 announced with 3
        // remaining gives 3 bytes. A length byte of 0 gives an empty answer while input still
        // remains.
        const std::size_t length = std::min(announced, m_size - m_at);
        Bytes bytes(m_data + m_at, m_data + m_at + length);
        m_at += length;
        return bytes;
    }
    // A byte divisible by 8 means down; once the input is used up the link reads as up.
    bool flag()
    {
        // Mostly up, so that sequences run to their end often.
        return m_at >= m_size || m_data[m_at++] % 8 != 0;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

enum class Call { StreamOff, StreamOn, Request, Receive, Update, Show, LinkReady, Wait };

// A session that answers from the input and checks every call against the sequence.
class FuzzedSession : public Session
{
public:
    // Both arguments are kept as references and must outlive the session.
    FuzzedSession(const IdentificationSequence& sequence, FuzzedUnit& unit)
        : m_sequence(sequence), m_unit(unit)
    {
    }

    // Written by the const queries too: every call counts.
    mutable std::vector<Call> calls;
    // Index of the step being run. Only show moves it on, so it equals the number of answers
    // displayed.
    std::size_t step = 0;
    Bytes last;

    // The bound is checked before indexing, so a request beyond the last step fails here. Each
    // request must be the current step's, byte for byte.
    Bytes request(const Bytes& request) override
    {
        calls.push_back(Call::Request);
        FUZZ_CHECK(step < m_sequence.steps.size());
        FUZZ_CHECK(request == m_sequence.steps[step].request);
        last = m_unit.answer();
        return last;
    }
    // Allowed only when the answer just given calls for a further frame. The new frame replaces
    // it, so show is then checked against this one.
    Bytes receiveFrameAfter(std::chrono::milliseconds pause) override
    {
        calls.push_back(Call::Receive);
        FUZZ_CHECK(pause == kExtraFramePause);
        FUZZ_CHECK(needsExtraFrame(m_sequence.steps[step], last));
        last = m_unit.answer();
        return last;
    }
    void waitForIdle() override { calls.push_back(Call::Wait); }
    bool linkUp() const override
    {
        calls.push_back(Call::LinkReady);
        return m_unit.flag();
    }
    const Bytes& lastResponse() const override { return last; }
    // A sequence has to leave the link flag and the port alone; this call, openPort and closePort
    // end the run as failures.
    void setLinkUp(bool) override { FUZZ_CHECK(false); }
    bool portOpen() const override { return true; }
    void openPort() override { FUZZ_CHECK(false); }
    void closePort() override { FUZZ_CHECK(false); }
    bool requestIdle() const override { return true; }
    bool streamOn() const override { return false; }
    void updateLinkState(std::uint8_t service) override
    {
        calls.push_back(Call::Update);
        // The step has not advanced yet, so the service must be the first byte of the request just
        // sent.
        FUZZ_CHECK(service == m_sequence.steps[step].request.front());
    }
    void setStreamOn(bool on) override { calls.push_back(on ? Call::StreamOn : Call::StreamOff); }

    // Not part of the Session overrides: it is reached through the callback in checkSequence. An
    // empty answer must never get this far.
    void show(IdentificationField field, const QString& text)
    {
        calls.push_back(Call::Show);
        const IdentificationStep& s = m_sequence.steps[step];
        FUZZ_CHECK(!last.empty());
        FUZZ_CHECK(field == s.field);
        FUZZ_CHECK(text == identificationDisplayText(s.display, last));
        ++step;
    }

private:
    const IdentificationSequence& m_sequence;
    FuzzedUnit& m_unit;
};

void checkSequence(const IdentificationSequence& sequence, FuzzedUnit& unit)
{
    FuzzedSession session(sequence, unit);
    runIdentificationSequence(sequence, session, [&session](IdentificationField field, const QString& text) {
        session.show(field, text);
    });
    const std::vector<Call>& calls = session.calls;

    // Every step either shows its answer or ends the run; the stream comes back only after the last.
    const bool completed = session.step == sequence.steps.size();
    // The emptiness test guards front and back. Comparing for equality works both ways: a sequence
    // that doesn't hold the stream must not begin by switching it off or end by switching it on.
    const bool streamOffFirst = !calls.empty() && calls.front() == Call::StreamOff;
    FUZZ_CHECK(streamOffFirst == sequence.holdsStream);
    const bool streamOnLast = !calls.empty() && calls.back() == Call::StreamOn;
    FUZZ_CHECK(streamOnLast == (sequence.holdsStream && completed));
    if (!completed) {
        // A run cut short has two permitted endings: an empty answer followed by the link update,
        // or a link query as the last call.
        const bool endedOnEmpty = session.last.empty() && !calls.empty() && calls.back() == Call::Update;
        const bool endedOnLink = !calls.empty() && calls.back() == Call::LinkReady;
        FUZZ_CHECK(endedOnEmpty || endedOnLink);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    // Without a first byte there is no mode to choose.
    if (size == 0)
        return 0;
    const std::uint8_t mode = input[0];
    const std::uint8_t* rest = input + 1;
    const std::size_t restSize = size - 1;

    switch (mode % 4) {
    case 0:
        checkDisplays(Bytes(rest, rest + restSize));
        break;
    case 1: {
        const std::uint8_t identifier = restSize > 0 ? rest[0] : 0;
        // With nothing after the mode byte the identifier is 0 and the body empty, and the pointer
        // stays within the input.
        const std::uint8_t* body = restSize > 0 ? rest + 1 : rest;
        const std::size_t bodySize = restSize > 0 ? restSize - 1 : 0;
        // As UTF-16, lone surrogates included, and as the UTF-8 an edit may hold after a paste.
        QString utf16(qsizetype(bodySize / 2), Qt::Uninitialized);
        // Copying avoids reading 16-bit units from an address that may be odd. A leftover byte is
        // dropped: five bytes make two units.
        std::memcpy(utf16.data(), body, (bodySize / 2) * 2);
        checkWriteRequest(identifier, utf16);
        checkWriteRequest(identifier,
                          QString::fromUtf8(reinterpret_cast<const char*>(body), qsizetype(bodySize)));
        // The two readings reach numbers below, inside and above the range 1 to 8. An identifier
        // of 9 tries 1, which must have a target, and 9, which must not.
        for (int n : {int(identifier) - 8, int(std::int8_t(identifier))})
            FUZZ_CHECK(identificationWriteTarget(n).has_value() == (n >= 1 && n <= 8));
        break;
    }
    default: {
        FuzzedUnit unit(rest, restSize);
        // Modes 2 and 3 share all the checks and differ only in the sequence run.
        checkSequence(mode % 4 == 2 ? mainIdentificationSequence() : additionalIdentificationSequence(),
                      unit);
        break;
    }
    }
    return 0;
}

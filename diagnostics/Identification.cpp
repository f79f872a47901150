/*
 * Builds the requests that read and write the unit's identification records, turns the answers
 * into text and runs a read from start to end. A sequence is a constant list of steps, each with
 * its request, its field and the way to display the answer. runIdentificationSequence sends the
 * steps in order through the session, swaps a stray frame for the next one where the step permits
 * it, and passes the text to the caller's show function.
 */
#include "diagnostics/Identification.h"

#include "link/KwpServices.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <array>

namespace ketrel
{

namespace
{

// Offsets count from zero, so 2 here is byte 3 in the header's comments.
constexpr std::size_t kPartNumberOffset = 2;
constexpr std::size_t kTextOffset = 2;
constexpr std::size_t kChecksumOffset = 3;
using F = IdentificationField;

// The ECU's own part number, under the local identifier 0x03 of the data read.
constexpr std::uint8_t kPartNumberId = 0x03;
// The calibration checksum, item 0x06 of the vehicle information.
constexpr std::uint8_t kCalibrationChecksumItem = 0x06;

// The position is the button number less one, so the order must follow the buttons. Vin and
// Record90 are two edits that write the same identifier.
constexpr std::array<IdentificationWriteTarget, 8> kWriteTargets{{
    {F::Vin, 0x90},
    {F::Record90, 0x90},
    {F::Record91, 0x91},
    {F::Record92, 0x92},
    {F::Record94, 0x94},
    {F::Record97, 0x97},
    {F::Record98, 0x98},
    {F::Record99, 0x99},
}};

IdentificationStep readIdentifier(std::uint8_t identifier, IdentificationField field)
{
    return {{kwp::kReadEcuIdentification, identifier}, field, IdentificationDisplay::Text, false};
}

} // namespace

QString partNumberText(const Bytes& response)
{
    if (response.size() < kPartNumberOffset + 4)
        return {};
    // Each pass moves the earlier bytes up by eight bits: 00 01 E2 40 becomes 0x0001E240, shown as
    // 123456.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | response[kPartNumberOffset + i];
    return QString::number(value);
}

QString identificationText(const Bytes& response)
{
    // At least one text byte must exist, because begin is dereferenced below even when the text
    // proves empty.
    if (response.size() <= kTextOffset)
        return {};
    const auto begin = response.begin() + kTextOffset;
    const auto end = std::find(begin, response.end(), std::uint8_t{0});
    return cp1251ToUnicode(&*begin, std::size_t(end - begin));
}

QString checksumText(const Bytes& response)
{
    QString text;
    // Two digits per byte keep leading zeros: 0A F3 gives 0AF3.
    for (std::size_t i = kChecksumOffset; i < response.size(); ++i)
        text += QString::asprintf("%02X", unsigned(response[i]));
    return text;
}

Bytes identificationWriteRequest(std::uint8_t identifier, const QString& text)
{
    // Converted before cutting so that the count is in characters of the code page, one byte each.
    const Bytes body = unicodeToCp1251(text);
    // Filling with spaces first does the padding: a five-character text leaves 14 spaces after it
    // in the 21-byte request.
    Bytes request(2 + kIdentificationTextLength, 0x20);
    request[0] = kwp::kWriteDataByLocalIdentifier;
    request[1] = identifier;
    // The smaller count keeps the copy inside both the converted text and the 19 bytes reserved
    // for it.
    std::copy_n(body.begin(), std::min(body.size(), kIdentificationTextLength), request.begin() + 2);
    return request;
}

std::optional<IdentificationWriteTarget> identificationWriteTarget(int speedButtonNumber)
{
    if (speedButtonNumber < 1 || speedButtonNumber > int(kWriteTargets.size()))
        return std::nullopt;
    return kWriteTargets[std::size_t(speedButtonNumber - 1)];
}

QString identificationDisplayText(IdentificationDisplay display, const Bytes& response)
{
    switch (display) {
    case IdentificationDisplay::PartNumber:
        return partNumberText(response);
    case IdentificationDisplay::Text:
        return identificationText(response);
    case IdentificationDisplay::Checksum:
        return checksumText(response);
    }
    return {};
}

const IdentificationSequence& mainIdentificationSequence()
{
    // Built at the first call and kept until the program ends, so callers may hold the reference.
    static const IdentificationSequence sequence{
        {
            {{kwp::kReadDataByLocalIdentifier, kPartNumberId},
             F::PartNumber,
             IdentificationDisplay::PartNumber,
             false},
            readIdentifier(0x90, F::Vin),
            {{kwp::kRequestVehicleInformation, kCalibrationChecksumItem},
             F::RomChecksum,
             IdentificationDisplay::Checksum,
             true},
        },
        true,
    };
    return sequence;
}

const IdentificationSequence& additionalIdentificationSequence()
{
    static const IdentificationSequence sequence{
        {
            readIdentifier(0x90, F::Record90),
            readIdentifier(0x91, F::Record91),
            readIdentifier(0x92, F::Record92),
            readIdentifier(0x94, F::Record94),
            readIdentifier(0x97, F::Record97),
            readIdentifier(0x98, F::Record98),
            readIdentifier(0x99, F::Record99),
        },
        false,
    };
    return sequence;
}

bool needsExtraFrame(const IdentificationStep& step, const Bytes& response)
{
    // The answer is compared with the service this step asked for. A positive or negative answer
    // to that service is kept, so a refusal does not cause a wait for another frame.
    return step.mayNeedExtraFrame &&
           kwp::parseResponse(response, step.request.front()).kind == kwp::Response::Kind::Other;
}

void runIdentificationSequence(const IdentificationSequence& sequence, Session& session,
                               const ShowIdentification& show)
{
    if (sequence.holdsStream)
        session.setStreamOn(false);
    // The first step skips the link test and the wait, since the caller has just done both.
    bool first = true;
    for (const IdentificationStep& step : sequence.steps) {
        if (!first) {
            // Tested before the wait, not after: a request sent with the link down comes back
            // empty and ends the sequence all the same.
            if (!session.linkUp() || !session.portOpen())
                return;
            session.waitForIdle();
        }
        first = false;
        Bytes response = session.request(step.request);
        // One replacement at most: the second frame is taken as the answer without being tested
        // again.
        if (needsExtraFrame(step, response))
            response = session.receiveFrameAfter(kExtraFramePause);
        // Called before the test for an empty answer, so the session's link state is also updated
        // when a step got no reply.
        session.updateLinkState(step.request.front());
        if (response.empty())
            return;
        show(step.field, identificationDisplayText(step.display, response));
    }
    // Reached when the steps have run to the end; either early return above leaves the stream off.
    if (sequence.holdsStream)
        session.setStreamOn(true);
}

} // namespace ketrel

#include "diagnostics/Identification.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <array>

namespace ketrel {

namespace {

constexpr std::size_t kPartNumberOffset = 2;
constexpr std::size_t kTextOffset = 2;
constexpr std::size_t kChecksumOffset = 3;
constexpr std::uint8_t kNegativeResponse = 0x7F;
constexpr std::uint8_t kVehicleInformationPositive = 0x49;

constexpr std::array<IdentificationWriteTarget, 8> kWriteTargets{{
    {"Edit2", 0x90},
    {"Edit5", 0x90},
    {"Edit6", 0x91},
    {"Edit7", 0x92},
    {"Edit8", 0x94},
    {"Edit9", 0x97},
    {"Edit10", 0x98},
    {"Edit11", 0x99},
}};

IdentificationStep readIdentifier(std::uint8_t identifier, const char* field)
{
    return {{0x1A, identifier}, 0x5A, field, IdentificationDisplay::Text, false};
}

} // namespace

QString partNumberText(const Bytes& response)
{
    if (response.size() < kPartNumberOffset + 4)
        return {};
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | response[kPartNumberOffset + i];
    return QString::number(value);
}

QString identificationText(const Bytes& response)
{
    if (response.size() <= kTextOffset)
        return {};
    const auto begin = response.begin() + kTextOffset;
    const auto end = std::find(begin, response.end(), std::uint8_t{0});
    return cp1251ToUnicode(&*begin, std::size_t(end - begin));
}

QString checksumText(const Bytes& response)
{
    QString text;
    for (std::size_t i = kChecksumOffset; i < response.size(); ++i)
        text += QString::asprintf("%02X", unsigned(response[i]));
    return text;
}

Bytes identificationWriteRequest(std::uint8_t identifier, const QString& text)
{
    // Converted before cutting so that the count is in characters of the code page, one byte each.
    const Bytes body = unicodeToCp1251(text);
    Bytes request(2 + kIdentificationTextLength, 0x20);
    request[0] = kWriteIdentificationService;
    request[1] = identifier;
    std::copy_n(body.begin(), std::min(body.size(), kIdentificationTextLength), request.begin() + 2);
    return request;
}

std::optional<IdentificationWriteTarget> identificationWriteTarget(int speedButtonNumber)
{
    if (speedButtonNumber < 1 || speedButtonNumber > int(kWriteTargets.size()))
        return std::nullopt;
    return kWriteTargets[std::size_t(speedButtonNumber - 1)];
}

std::optional<IdentificationWriteTarget> identificationWriteTarget(const QString& speedButtonName)
{
    for (int n = 1; n <= int(kWriteTargets.size()); ++n) {
        if (speedButtonName == QStringLiteral("SpeedButton%1").arg(n))
            return identificationWriteTarget(n);
    }
    return std::nullopt;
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
    static const IdentificationSequence sequence{
        {
            {{0x21, 0x03}, 0x61, "Edit1", IdentificationDisplay::PartNumber, false},
            readIdentifier(0x90, "Edit2"),
            {{0x09, 0x06}, kVehicleInformationPositive, "Edit3", IdentificationDisplay::Checksum, true},
        },
        true,
    };
    return sequence;
}

const IdentificationSequence& additionalIdentificationSequence()
{
    static const IdentificationSequence sequence{
        {
            readIdentifier(0x90, "Edit5"),
            readIdentifier(0x91, "Edit6"),
            readIdentifier(0x92, "Edit7"),
            readIdentifier(0x94, "Edit8"),
            readIdentifier(0x97, "Edit9"),
            readIdentifier(0x98, "Edit10"),
            readIdentifier(0x99, "Edit11"),
        },
        false,
    };
    return sequence;
}

bool needsExtraFrame(const IdentificationStep& step, const Bytes& response)
{
    return step.mayNeedExtraFrame && !response.empty() && response.front() != step.positiveResponse
        && response.front() != kNegativeResponse;
}

void runIdentificationSequence(const IdentificationSequence& sequence, const IdentificationHost& host)
{
    if (sequence.holdsStream)
        host.setStreamOn(false);
    bool first = true;
    for (const IdentificationStep& step : sequence.steps) {
        if (!first) {
            // Tested before the wait, not after: a request sent with the link down comes back
            // empty and ends the sequence all the same.
            if (!host.linkReady())
                return;
            host.waitForIdle();
        }
        first = false;
        Bytes response = host.request(step.request);
        if (needsExtraFrame(step, response)) {
            host.sleep(kExtraFramePause);
            response = host.receiveFrame();
        }
        host.updateLinkState(step.positiveResponse);
        if (response.empty())
            return;
        host.show(step.field, identificationDisplayText(step.display, response));
    }
    if (sequence.holdsStream)
        host.setStreamOn(true);
}

} // namespace ketrel

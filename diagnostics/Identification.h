#pragma once

#include "link/Session.h"
#include "platform/Bytes.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ketrel
{

// Bytes 3 to 6, high byte first, in decimal. A response too short to hold all four (a three-byte
// negative answer, say) gives an empty text: a number built from part of them would look valid.
QString partNumberText(const Bytes& response);
// From byte 3 on, Windows-1251, up to the first zero byte.
QString identificationText(const Bytes& response);
// From byte 4 on, two upper-case hex digits per byte; empty when nothing follows.
QString checksumText(const Bytes& response);

inline constexpr std::size_t kIdentificationTextLength = 19;

// The fields of the identification panel, by what they show; the window maps each to its edit.
enum class IdentificationField {
    PartNumber,
    Vin, // record 0x90, by the main read
    RomChecksum,
    ProtocolKey, // the key bytes of the connect
    Record90,    // 0x90 again, by the additional read
    Record91,
    Record92,
    Record94,
    Record97,
    Record98,
    Record99,
};
inline constexpr std::size_t kIdentificationFieldCount = 11;

// The write service, the identifier and exactly 19 Windows-1251 bytes: the text cut, or padded
// with spaces.
Bytes identificationWriteRequest(std::uint8_t identifier, const QString& text);

struct IdentificationWriteTarget {
    IdentificationField field; // the edit whose text is written
    std::uint8_t identifier;
};

// SpeedButton1 to SpeedButton8 by number; any other number selects nothing.
std::optional<IdentificationWriteTarget> identificationWriteTarget(int speedButtonNumber);

enum class IdentificationDisplay { PartNumber, Text, Checksum };

QString identificationDisplayText(IdentificationDisplay display, const Bytes& response);

struct IdentificationStep {
    Bytes request; // its first byte is the service whose answer keeps the link up
    IdentificationField field;
    IdentificationDisplay display;
    // The unit may answer the vehicle-information request with a frame of another service first;
    // the wanted one follows.
    bool mayNeedExtraFrame;
};

struct IdentificationSequence {
    std::vector<IdentificationStep> steps;
    // The main read keeps the stream off while it runs and turns it on once the last field is shown.
    bool holdsStream;
};

const IdentificationSequence& mainIdentificationSequence();
const IdentificationSequence& additionalIdentificationSequence();

// Long enough for the wanted frame to follow the stray one; no messages are processed meanwhile.
inline constexpr std::chrono::milliseconds kExtraFramePause{300};

// Whether the answer to a step is a stray frame to be replaced by one more frame read.
bool needsExtraFrame(const IdentificationStep& step, const Bytes& response);

using ShowIdentification = std::function<void(IdentificationField field, const QString& text)>;

// Runs the sequence after the caller has checked the link, the port and the idle state. Every
// non-empty answer is shown, whatever its first byte; an empty one ends the sequence, and so does a
// link found down or a port found closed before the next wait. Exceptions of the session pass.
void runIdentificationSequence(const IdentificationSequence& sequence, Session& session,
                               const ShowIdentification& show);

} // namespace ketrel

#pragma once

#include "platform/Bytes.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ketrel {

// Bytes 3 to 6, high byte first, in decimal. A response too short to hold all four (a three-byte
// negative answer, say) gives an empty text: a number built from part of them would look valid.
QString partNumberText(const Bytes& response);
// From byte 3 on, Windows-1251, up to the first zero byte.
QString identificationText(const Bytes& response);
// From byte 4 on, two upper-case hex digits per byte; empty when nothing follows.
QString checksumText(const Bytes& response);

inline constexpr std::size_t kIdentificationTextLength = 19;
inline constexpr std::uint8_t kWriteIdentificationService = 0x3B;

// 0x3B, the identifier and exactly 19 Windows-1251 bytes: the text cut, or padded with spaces.
Bytes identificationWriteRequest(std::uint8_t identifier, const QString& text);

struct IdentificationWriteTarget {
    const char* field; // objectName of the edit whose text is written
    std::uint8_t identifier;
};

// SpeedButton1 to SpeedButton8 by number or objectName; anything else selects nothing.
std::optional<IdentificationWriteTarget> identificationWriteTarget(int speedButtonNumber);
std::optional<IdentificationWriteTarget> identificationWriteTarget(const QString& speedButtonName);

enum class IdentificationDisplay { PartNumber, Text, Checksum };

QString identificationDisplayText(IdentificationDisplay display, const Bytes& response);

struct IdentificationStep {
    Bytes request;
    std::uint8_t positiveResponse; // handed to UpdateLinkState
    const char* field;             // objectName of the edit the answer fills
    IdentificationDisplay display;
    // The unit may answer 0x09 0x06 with a frame of another service first; the wanted one follows.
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

// What a handler provides to run a sequence; each call writes the window's state itself.
struct IdentificationHost {
    std::function<bool()> linkReady;                          // LinkUp and the port open
    std::function<void()> waitForIdle;                        // between requests, user input allowed
    std::function<Bytes(const Bytes& request)> request;       // ZaprosECU, the answer kept in LastResponse
    std::function<void(std::chrono::milliseconds)> sleep;     // plain sleep of the UI thread
    std::function<Bytes()> receiveFrame;                      // RecieveBlockECU, kept in LastResponse
    std::function<void(std::uint8_t positive)> updateLinkState;
    std::function<void(const char* field, const QString& text)> show;
    std::function<void(bool on)> setStreamOn;
};

// Runs the sequence after the handler has checked LinkUp, the port and RequestIdle. Every non-empty
// answer is shown, whatever its first byte; an empty one ends the sequence, and so does a link found
// down or a port found closed before the next wait. Exceptions of the host pass through.
void runIdentificationSequence(const IdentificationSequence& sequence, const IdentificationHost& host);

} // namespace ketrel

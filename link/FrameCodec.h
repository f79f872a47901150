#pragma once

#include "platform/Bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ketrel
{

inline constexpr std::uint8_t kEcuAddress = 0x11;
inline constexpr std::uint8_t kTesterAddress = 0xF1;
inline constexpr std::size_t kMaxFrameData = 255;
// The hunt for the format byte gives up after this many candidates or single-byte reads.
inline constexpr int kHuntCandidates = 5;
inline constexpr int kHuntMaxReads = 10;

// The frame for 1 to 255 data bytes; an empty result for any other length, since no valid frame
// exists for it.
Bytes encodeFrame(const Bytes& data);

// The pause before reading L data bytes: L/4 ms, halves rounded to even.
std::chrono::milliseconds dataPause(unsigned dataLength);

enum class FrameOutcome {
    Frame,            // data holds the frame's data bytes (possibly fewer than announced, or none)
    NoFormatByte,     // nothing at or above 0x80 among the candidates
    HeaderIncomplete, // target, source or the announced length byte did not come
    NoChecksum,
    ChecksumError,
};

struct FrameRead {
    FrameOutcome outcome = FrameOutcome::NoFormatByte;
    Bytes data;
};

// read(k) gives at most k bytes (more are ignored), fewer or none when the line stays quiet.
using ByteSource = std::function<Bytes(std::size_t count)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// Reads one frame, either direction: the echo of our request or the ECU's response.
FrameRead readFrame(const ByteSource& read, const Pause& pause);

} // namespace ketrel

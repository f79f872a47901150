#include "link/FrameCodec.h"

#include <optional>

namespace ketrel
{

namespace
{

// The short form carries the length in the format byte's low six bits.
constexpr std::size_t kShortFormMax = 63;
constexpr std::uint8_t kFormatBase = 0x80;

} // namespace

Bytes encodeFrame(const Bytes& data)
{
    const std::size_t length = data.size();
    if (length < 1 || length > kMaxFrameData)
        return {};

    Bytes frame;
    frame.reserve(length + 5);
    if (length <= kShortFormMax) {
        frame.push_back(static_cast<std::uint8_t>(kFormatBase + length));
        frame.push_back(kEcuAddress);
        frame.push_back(kTesterAddress);
    } else {
        frame.push_back(kFormatBase);
        frame.push_back(kEcuAddress);
        frame.push_back(kTesterAddress);
        frame.push_back(static_cast<std::uint8_t>(length));
    }
    frame.insert(frame.end(), data.begin(), data.end());

    std::uint8_t sum = 0;
    for (std::uint8_t b : frame)
        sum = static_cast<std::uint8_t>(sum + b);
    frame.push_back(sum);
    return frame;
}

std::chrono::milliseconds dataPause(unsigned dataLength)
{
    unsigned whole = dataLength / 4;
    const unsigned quarters = dataLength % 4;
    if (quarters > 2 || (quarters == 2 && whole % 2 == 1))
        ++whole;
    return std::chrono::milliseconds(whole);
}

FrameRead readFrame(const ByteSource& read, const Pause& pause)
{
    // A source may hand back more than it was asked for; only what was asked for is used.
    auto readAtMost = [&read](std::size_t count) {
        Bytes got = read(count);
        if (got.size() > count)
            got.resize(count);
        return got;
    };

    FrameRead result;

    // Line noise and the adapter's stray bytes precede a frame; a quiet line gets several tries on
    // the first candidate only, so that the hunt stays within ten reads.
    int reads = 0;
    bool found = false;
    std::uint8_t format = 0;
    for (int candidate = 0; candidate < kHuntCandidates && !found; ++candidate) {
        Bytes got;
        do {
            got = readAtMost(1);
            ++reads;
        } while (got.empty() && reads <= kHuntCandidates);
        if (!got.empty() && got[0] >= kFormatBase) {
            format = got[0];
            found = true;
        }
    }
    if (!found) {
        result.outcome = FrameOutcome::NoFormatByte;
        return result;
    }

    unsigned length = format - kFormatBase;
    std::uint8_t sum = format;

    // Addresses are summed but not compared: only the checksum decides.
    for (int i = 0; i < 2; ++i) {
        const Bytes address = readAtMost(1);
        if (address.empty()) {
            result.outcome = FrameOutcome::HeaderIncomplete;
            return result;
        }
        sum = static_cast<std::uint8_t>(sum + address[0]);
    }

    if (length == 0) {
        const Bytes lengthByte = readAtMost(1);
        if (lengthByte.empty()) {
            result.outcome = FrameOutcome::HeaderIncomplete;
            return result;
        }
        sum = static_cast<std::uint8_t>(sum + lengthByte[0]);
        length = lengthByte[0];
    }

    Bytes data;
    std::optional<std::uint8_t> checksum;
    if (length > 0) {
        // Gives the data time to arrive, so that the interval timeout does not cut it short.
        pause(dataPause(length));
        // The checksum is asked for with the data, so that the read ends once, at the frame's last
        // byte. Data cut short is followed by a read of the checksum alone, as the line may go on.
        data = readAtMost(length + 1);
        if (data.size() == length + 1) {
            checksum = data.back();
            data.pop_back();
        }
        for (std::uint8_t b : data)
            sum = static_cast<std::uint8_t>(sum + b);
    }

    if (!checksum) {
        const Bytes alone = readAtMost(1);
        if (!alone.empty())
            checksum = alone[0];
    }
    if (!checksum) {
        result.outcome = FrameOutcome::NoChecksum;
        return result;
    }
    if (*checksum != sum) {
        result.outcome = FrameOutcome::ChecksumError;
        return result;
    }
    result.outcome = FrameOutcome::Frame;
    result.data = std::move(data);
    return result;
}

} // namespace ketrel

// The frame reader over an arbitrary line: the input's front is the byte stream, its back says how
// each read behaves (all asked for, nothing, fewer, or more than asked), so that every shape of
// format, header, length and checksum meets every kind of short read.

#include "FuzzCheck.h"

#include "link/FrameCodec.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace ketrel;

namespace
{

struct Event {
    bool isPause = false;
    std::chrono::milliseconds pause{0};
    std::size_t count = 0; // asked for
    Bytes seen;            // what the reader may use: at most count bytes
};

// Read positions (1-based) up to this one may come back empty without using up a candidate.
constexpr int kQuietReadsOnFirstCandidate = kHuntCandidates;

void checkAgainstLine(const std::vector<Event>& events, const FrameRead& result)
{
    std::vector<const Event*> reads;
    int pauses = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.isPause) {
            ++pauses;
            // A pause always comes right before the data read (data and checksum) and matches the
            // data's length.
            FUZZ_CHECK(i + 1 < events.size() && !events[i + 1].isPause && events[i + 1].count >= 2);
            FUZZ_CHECK(e.pause == dataPause(unsigned(events[i + 1].count - 1)));
        } else {
            FUZZ_CHECK(e.count >= 1 && e.count <= kMaxFrameData + 1);
            reads.push_back(&e);
        }
    }
    FUZZ_CHECK(pauses <= 1);
    FUZZ_CHECK(reads.size() <= std::size_t(kHuntMaxReads) + 5);
    if (result.outcome != FrameOutcome::Frame)
        FUZZ_CHECK(result.data.empty());

    // The hunt: a byte below 0x80 always uses up a candidate, a quiet read only once the first
    // candidate's retries are spent; the first byte at or above 0x80 is the format byte.
    int candidatesUsed = 0;
    std::optional<std::size_t> formatAt;
    std::size_t r = 0;
    for (; r < reads.size(); ++r) {
        FUZZ_CHECK(reads[r]->count == 1);
        const Bytes& b = reads[r]->seen;
        if (!b.empty() && b[0] >= 0x80) {
            formatAt = r;
            break;
        }
        if (!b.empty() || int(r + 1) > kQuietReadsOnFirstCandidate)
            ++candidatesUsed;
        if (candidatesUsed == kHuntCandidates)
            break;
    }
    if (!formatAt) {
        FUZZ_CHECK(candidatesUsed == kHuntCandidates);
        FUZZ_CHECK(r + 1 == reads.size());
        FUZZ_CHECK(reads.size() <= std::size_t(kHuntMaxReads));
        FUZZ_CHECK(pauses == 0);
        FUZZ_CHECK(result.outcome == FrameOutcome::NoFormatByte);
        return;
    }
    FUZZ_CHECK(*formatAt < std::size_t(kHuntMaxReads));

    const std::uint8_t format = reads[*formatAt]->seen[0];
    unsigned sum = format;
    std::size_t next = *formatAt + 1;
    // Target, source and, for the long form, the length byte: one single-byte read each.
    const int headerReads = format == 0x80 ? 3 : 2;
    for (int h = 0; h < headerReads; ++h, ++next) {
        FUZZ_CHECK(next < reads.size() && reads[next]->count == 1);
        if (reads[next]->seen.empty()) {
            FUZZ_CHECK(next + 1 == reads.size());
            FUZZ_CHECK(pauses == 0);
            FUZZ_CHECK(result.outcome == FrameOutcome::HeaderIncomplete);
            return;
        }
        sum += reads[next]->seen[0];
    }
    const unsigned length = format == 0x80 ? reads[next - 1]->seen[0] : format - 0x80u;

    Bytes data;
    Bytes checksum;
    FUZZ_CHECK(pauses == (length > 0 ? 1 : 0));
    if (length > 0) {
        // Data and checksum in one read; only when it comes back short is the checksum read alone.
        FUZZ_CHECK(next < reads.size() && reads[next]->count == length + 1);
        data = reads[next]->seen;
        if (data.size() == length + 1) {
            checksum = {data.back()};
            data.pop_back();
        }
        for (std::uint8_t b : data)
            sum += b;
        ++next;
    }
    if (checksum.empty()) {
        FUZZ_CHECK(next + 1 == reads.size() && reads[next]->count == 1);
        checksum = reads[next]->seen;
    } else {
        FUZZ_CHECK(next == reads.size());
    }
    if (checksum.empty()) {
        FUZZ_CHECK(result.outcome == FrameOutcome::NoChecksum);
    } else if (checksum[0] != std::uint8_t(sum)) {
        FUZZ_CHECK(result.outcome == FrameOutcome::ChecksumError);
    } else {
        FUZZ_CHECK(result.outcome == FrameOutcome::Frame);
        // Nothing invented and nothing dropped: exactly the bytes the data read gave.
        FUZZ_CHECK(result.data == data);
        FUZZ_CHECK(result.data.size() <= length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    FuzzedDataProvider line(input, size);
    std::vector<Event> events;

    const ByteSource read = [&](std::size_t count) {
        // Taken from the input's back; an exhausted back gives 0, so a plain frame as input reads
        // as a clean line.
        const std::uint8_t shape = line.ConsumeIntegral<std::uint8_t>();
        std::size_t give = count;
        switch (shape % 4) {
        case 1:
            give = 0;
            break;
        case 2:
            give = count == 0 ? 0 : (shape >> 2) % count;
            break;
        case 3:
            give = count + 1 + (shape >> 2);
            break;
        default:
            break;
        }
        const std::vector<std::uint8_t> got = line.ConsumeBytes<std::uint8_t>(give);
        Event e;
        e.count = count;
        e.seen.assign(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), count)));
        events.push_back(std::move(e));
        return Bytes(got.begin(), got.end());
    };
    const Pause pause = [&](std::chrono::milliseconds ms) {
        Event e;
        e.isPause = true;
        e.pause = ms;
        events.push_back(std::move(e));
    };

    const FrameRead result = readFrame(read, pause);
    checkAgainstLine(events, result);
    return 0;
}

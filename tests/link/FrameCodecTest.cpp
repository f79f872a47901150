/*
 * Exercises frame encoding, the pause before the data and the frame reader without a serial port
 * or real waiting. A reading test lists what arrives as items; Line hands them out through the
 * read callback and logs reads and pauses, and the test then compares the outcome, the data and
 * often the exact calls. A Line is used up as it is read, so a new one is built for each run.
 * Expected checksums come from sumOf or literal bytes, while round trips and the hunt take their
 * input from encodeFrame, so the literal tables are what pin down the byte layout.
 */
#include "link/FrameCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

using ketrel::Bytes;
using ketrel::FrameOutcome;
using namespace std::chrono_literals;

namespace
{

// What the line delivers: bytes, a short gap that ends a read in progress (the interval timeout),
// and a silence long enough that a read starting there gets nothing (the total timeout).
struct Item {
    enum Kind { Byte, Gap, Silence } kind;
    // Looked at only when kind is Byte; kGap and kSilence leave it at zero.
    std::uint8_t value = 0;
};

Item b(std::uint8_t v)
{
    return {Item::Byte, v};
}
const Item kGap{Item::Gap};
const Item kSilence{Item::Silence};

std::vector<Item> bytesOf(const Bytes& bytes)
{
    std::vector<Item> items;
    for (std::uint8_t v : bytes)
        items.push_back(b(v));
    return items;
}

// The left operand is a copy that gets extended, so pieces can be chained in test tables without
// changing the originals.
std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item>& c)
{
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// n must not be negative, since the cast would turn it into a huge count.
std::vector<Item> repeat(const Item& item, int n)
{
    return std::vector<Item>(static_cast<std::size_t>(n), item);
}

// Plays a line to the reader and records every read and pause it makes, in order.
class Line
{
public:
    explicit Line(std::vector<Item> items) : m_items(std::move(items)) {}

    // Both callbacks write to the same log, so a test can check how reads and pauses interleave.
    // The pause callback returns at once, so no time passes.
    ketrel::FrameRead read()
    {
        return ketrel::readFrame(
            [this](std::size_t k) { return take(k); },
            [this](std::chrono::milliseconds ms) { log.push_back("pause " + std::to_string(ms.count())); });
    }

    // Plays one read of at most count bytes. With 1, 2, 3, gap, 0x8B on the line, take(4) returns
    // 1, 2, 3 and the next take(1) returns 0x8B. Past the last item it returns nothing, as if
    // silence went on forever.
    Bytes take(std::size_t count)
    {
        log.push_back("read " + std::to_string(count));
        requests.push_back(count);
        Bytes got;
        while (m_pos < m_items.size() && got.size() < count) {
            const Item& item = m_items[m_pos];
            // A silence is consumed only by a read that has no bytes yet. After some bytes it ends
            // the read but stays in place, so the next read meets it and comes back empty. One
            // silence therefore means exactly one empty read.
            if (item.kind == Item::Silence) {
                if (got.empty())
                    ++m_pos;
                break;
            }
            ++m_pos;
            // A gap is consumed either way, but ends the read only after a first byte. Before that
            // the read is still waiting, and the gap makes no difference.
            if (item.kind == Item::Gap) {
                if (!got.empty())
                    break;
                continue;
            }
            got.push_back(item.value);
        }
        return got;
    }

    // Counts unplayed items, gaps and silences included; zero shows that the reader also took the
    // checksum.
    std::size_t remaining() const { return m_items.size() - m_pos; }

    std::vector<std::string> log;
    // The same sizes as in log, kept as numbers so that tests can check limits on them.
    std::vector<std::size_t> requests;

private:
    std::vector<Item> m_items;
    std::size_t m_pos = 0;
};

// Values wrap after 255: sequence(255, 7) runs from 7 to 255 and then from 0 to 5.
Bytes sequence(std::size_t n, std::uint8_t first = 0)
{
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The checksum is the sum modulo 256. For 0x83, 0xF1, 0x11, 1, 2, 3 the total is 0x18B, which
// gives 0x8B.
std::uint8_t sumOf(const Bytes& bytes)
{
    unsigned s = 0;
    for (std::uint8_t v : bytes)
        s += v;
    return static_cast<std::uint8_t>(s);
}

// ---- Encoding ----

struct EncodeCase {
    // Becomes part of the generated test name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    Bytes data;
    Bytes frame;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct.
void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncodeFrame : public testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeFrame, GivesExactFrame)
{
    EXPECT_EQ(ketrel::encodeFrame(GetParam().data), GetParam().frame);
}

// The first byte is 0x80 plus the data length, and the last is the sum of all bytes before it:
// 0x81 + 0x11 + 0xF1 + 0x81 = 0x204, hence 0x04. Empty data gives no frame at all, not a header
// with length zero.
INSTANTIATE_TEST_SUITE_P(
    Services, EncodeFrame,
    testing::Values(EncodeCase{"StartCommunication", {0x81}, {0x81, 0x11, 0xF1, 0x81, 0x04}},
                    EncodeCase{"TesterPresent", {0x3E}, {0x81, 0x11, 0xF1, 0x3E, 0xC1}},
                    EncodeCase{"StopCommunication", {0x82}, {0x81, 0x11, 0xF1, 0x82, 0x05}},
                    EncodeCase{"ReadRecord", {0x21, 0xF0}, {0x82, 0x11, 0xF1, 0x21, 0xF0, 0x95}},
                    EncodeCase{"Empty", {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EncodeFrameLength, ShortFormUpTo63)
{
    const Bytes data = sequence(63, 1);
    const Bytes frame = ketrel::encodeFrame(data);
    // Three header bytes, the data and the checksum. This has to be an ASSERT, because the lines
    // below index into the frame.
    ASSERT_EQ(frame.size(), 3 + 63 + 1u);
    // 63 is 0x3F, the largest length that fits in the low six bits: 0x80 + 0x3F = 0xBF.
    EXPECT_EQ(frame[0], 0xBF);
    EXPECT_EQ(Bytes(frame.begin() + 3, frame.end() - 1), data);
    EXPECT_EQ(frame.back(), sumOf(Bytes(frame.begin(), frame.end() - 1)));
}

TEST(EncodeFrameLength, LongFormFrom64AndChecksumCoversLengthByte)
{
    for (std::size_t n : {64u, 200u, 255u}) {
        SCOPED_TRACE(n);
        const Bytes data(n, 0x01);
        const Bytes frame = ketrel::encodeFrame(data);
        ASSERT_EQ(frame.size(), 4 + n + 1);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4),
                  (Bytes{0x80, 0x11, 0xF1, static_cast<std::uint8_t>(n)}));
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.end() - 1), data);
        // One n is the length byte, the other the sum of n data bytes of 0x01. For 64 the total is
        // 0x182 + 128 = 0x202, so the checksum is 0x02.
        EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(0x80 + 0x11 + 0xF1 + n + n));
    }
}

// 256 does not fit in the single length byte. The result is empty, just as for empty data, so a
// caller cannot tell the two apart by the frame alone.
TEST(EncodeFrameLength, NoFrameBeyond255)
{
    EXPECT_TRUE(ketrel::encodeFrame(Bytes(256, 0x01)).empty());
}

// ---- The data pause ----

TEST(DataPause, QuarterOfLengthRoundedHalfToEven)
{
    // The exact halves fix the rounding rule: 6 / 4 = 1.5 gives 2 and 10 / 4 = 2.5 also gives 2,
    // while plain rounding up would give 3.
    const std::vector<std::pair<unsigned, long>> cases = {
        {1, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 2}, {7, 2}, {10, 2}, {14, 4}, {18, 4}, {164, 41}, {255, 64}};
    for (const auto& [length, ms] : cases)
        EXPECT_EQ(ketrel::dataPause(length).count(), ms) << "L = " << length;
}

// ---- Reading ----

TEST(ReadFrame, RoundTripsEveryForm)
{
    // 63 and 64 lie on either side of the switch to a separate length byte, and 255 is the longest
    // data a frame holds.
    for (std::size_t n : {1u, 2u, 31u, 63u, 64u, 255u}) {
        SCOPED_TRACE(n);
        const Bytes data = sequence(n, 7);
        Line line(bytesOf(ketrel::encodeFrame(data)));
        const auto got = line.read();
        EXPECT_EQ(got.outcome, FrameOutcome::Frame);
        EXPECT_EQ(got.data, data);
        EXPECT_EQ(line.remaining(), 0u);
    }
}

TEST(ReadFrame, ReadsHeaderBytewiseThenPausesThenDataAndChecksumInOneRead)
{
    // 0x86 announces six bytes, so the pause is 6 / 4 = 1.5 rounded to 2 ms and the last read asks
    // for 6 + 1 bytes.
    const Bytes frame = {0x86, 0xF1, 0x11, 1, 2, 3, 4, 5, 6};
    Line line(bytesOf(frame) + std::vector<Item>{b(sumOf(frame))});
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_EQ(got.data, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(line.log, (std::vector<std::string>{"read 1", "read 1", "read 1", "pause 2", "read 7"}));
}

TEST(ReadFrame, ChecksumAfterAGapIsReadAlone)
{
    // The line paused after the whole data: the checksum still has a read of its own to come in.
    const Bytes frame = {0x83, 0xF1, 0x11, 1, 2, 3};
    // The gap ends the four-byte read after three bytes, which leaves the checksum for a further
    // read of one.
    Line line(bytesOf(frame) + std::vector<Item>{kGap, b(sumOf(frame))});
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_EQ(got.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(line.log,
              (std::vector<std::string>{"read 1", "read 1", "read 1", "pause 1", "read 4", "read 1"}));
}

TEST(ReadFrame, LongFormReadsLengthByteAndDataAfterIt)
{
    // 164 is above 63, so a fourth single read fetches the length byte before the pause of 164 / 4
    // = 41 ms.
    const Bytes data = sequence(164);
    Line line(bytesOf(ketrel::encodeFrame(data)));
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_EQ(got.data, data);
    EXPECT_EQ(line.log,
              (std::vector<std::string>{"read 1", "read 1", "read 1", "read 1", "pause 41", "read 165"}));
}

TEST(ReadFrame, AddressesAreNotChecked)
{
    const Bytes frame = {0x83, 0x22, 0x33, 0xC1, 0xEF, 0x8F};
    Line line(bytesOf(frame) + std::vector<Item>{b(sumOf(frame))});
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_EQ(got.data, (Bytes{0xC1, 0xEF, 0x8F}));
}

TEST(ReadFrame, LengthByteZeroGivesNoDataEvenWithGoodChecksum)
{
    // 0x80 + 0x11 + 0xF1 + 0x00 = 0x182, so 0x82 is the matching checksum. With nothing announced
    // there is no pause, and the fifth read is for the checksum alone. The outcome Frame thus does
    // not promise any data.
    Line line(bytesOf(Bytes{0x80, 0x11, 0xF1, 0x00, 0x82}));
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_TRUE(got.data.empty());
    EXPECT_EQ(line.log, (std::vector<std::string>{"read 1", "read 1", "read 1", "read 1", "read 1"}));
}

TEST(ReadFrame, ShortDataIsSummedAsReceived)
{
    // Five announced, three came before the line paused; the checksum over those three matches.
    const Bytes head = {0x85, 0xF1, 0x11, 0x0A, 0x0B, 0x0C};
    // The sum includes the format byte as sent, still announcing five: 0x187 + 0x0A + 0x0B + 0x0C
    // = 0x1A8, so 0xA8 is accepted.
    Line line(bytesOf(head) + std::vector<Item>{kGap, b(sumOf(head))});
    const auto got = line.read();
    EXPECT_EQ(got.outcome, FrameOutcome::Frame);
    EXPECT_EQ(got.data, (Bytes{0x0A, 0x0B, 0x0C}));
}

struct BrokenCase {
    const char* name;
    std::vector<Item> line;
    FrameOutcome outcome;
};

void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenFrame : public testing::TestWithParam<BrokenCase>
{
};

// Whatever arrived before the failure must not leak out: data stays empty for each of these
// outcomes.
TEST_P(BrokenFrame, GivesOutcomeAndNoData)
{
    Line line(GetParam().line);
    const auto got = line.read();
    EXPECT_EQ(got.outcome, GetParam().outcome);
    EXPECT_TRUE(got.data.empty());
}

// A silence after a partial header or after the data makes the next read come back empty, and
// where that happens decides the outcome. In the last case 0x82 is the sum without the length
// byte; including 0x40 it would be 0xC2, so the frame must be rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFrame,
    testing::Values(
        BrokenCase{"CutAfterFormat", {b(0x83), kSilence}, FrameOutcome::HeaderIncomplete},
        BrokenCase{"CutAfterTarget", {b(0x83), b(0xF1), kSilence}, FrameOutcome::HeaderIncomplete},
        BrokenCase{
            "CutBeforeLengthByte", {b(0x80), b(0xF1), b(0x11), kSilence}, FrameOutcome::HeaderIncomplete},
        BrokenCase{"NoChecksum", bytesOf({0x81, 0xF1, 0x11, 0x7E}) + std::vector<Item>{kSilence},
                   FrameOutcome::NoChecksum},
        BrokenCase{"DataCutNoChecksum", bytesOf({0x84, 0xF1, 0x11, 0x61}) + std::vector<Item>{kSilence},
                   FrameOutcome::NoChecksum},
        BrokenCase{"ChecksumOffByOne", bytesOf({0x81, 0xF1, 0x11, 0x7E, 0xF2}), FrameOutcome::ChecksumError},
        BrokenCase{"LongFormChecksumWithoutLengthByte",
                   bytesOf({0x80, 0x11, 0xF1, 0x40}) + bytesOf(Bytes(64, 0)) + std::vector<Item>{b(0x82)},
                   FrameOutcome::ChecksumError}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- The hunt for the format byte ----

struct HuntCase {
    const char* name;
    std::vector<Item> before;
    bool found;
    // Reads up to and including the one that yields the format byte, or up to the point where the
    // hunt gives up.
    std::size_t huntReads;
};

void PrintTo(const HuntCase& c, std::ostream* os)
{
    *os << c.name;
}

class Hunt : public testing::TestWithParam<HuntCase>
{
};

TEST_P(Hunt, FindsFormatByteWithinFiveCandidatesAndTenReads)
{
    const Bytes frame = ketrel::encodeFrame({0x3E});
    Line line(GetParam().before + bytesOf(frame));
    const auto got = line.read();
    if (GetParam().found) {
        EXPECT_EQ(got.outcome, FrameOutcome::Frame);
        EXPECT_EQ(got.data, Bytes{0x3E});
        // After the format byte come two single reads for the addresses and one read of two bytes
        // for the data and its checksum.
        EXPECT_EQ(line.requests.size(), GetParam().huntReads + 3);
    } else {
        EXPECT_EQ(got.outcome, FrameOutcome::NoFormatByte);
        EXPECT_EQ(line.requests.size(), GetParam().huntReads);
    }
    for (std::size_t k : line.requests)
        EXPECT_TRUE(k == 1 || k == frame.size() - 3);
}

// A byte below 0x80 uses up one of five candidates. An empty read is free among the first five
// reads and costs a candidate from the sixth on, so endless silence ends after 5 + 5 = 10 reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hunt,
    testing::Values(HuntCase{"Direct", {}, true, 1},
                    HuntCase{"FourLowBytes", {b(0x00), b(0x55), b(0x7F), b(0x01)}, true, 5},
                    HuntCase{"FiveLowBytes", {b(0x00), b(0x55), b(0x7F), b(0x01), b(0x10)}, false, 5},
                    HuntCase{"FiveSilentReadsThenFrame", repeat(kSilence, 5), true, 6},
                    // The sixth empty read uses the first candidate up; the second one finds it.
                    HuntCase{"SixSilentReadsThenFrame", repeat(kSilence, 6), true, 7},
                    HuntCase{"SixSilentThenFourLow", repeat(kSilence, 6) + repeat(b(0x20), 4), false, 10},
                    HuntCase{"SixSilentThenThreeLow", repeat(kSilence, 6) + repeat(b(0x20), 3), true, 10},
                    // Retries count every read of the hunt, also those after a low byte.
                    HuntCase{"RetriesAfterLowByte",
                             {kSilence, kSilence, b(0x20), kSilence, b(0x20), b(0x20), b(0x20)},
                             true,
                             8},
                    HuntCase{"LowBytesAmongSilence",
                             {kSilence, kSilence, b(0x20), kSilence, b(0x20), b(0x20), b(0x20), b(0x20)},
                             false,
                             8},
                    HuntCase{"SilenceThroughout", repeat(kSilence, 20), false, 10}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Bad input ----

// Random lines, and sources that misbehave, must never make the reader ask for more than a frame
// can hold, read more often than the rules allow, or give back data it was not handed.
TEST(ReadFrameBadInput, RandomLinesStayWithinBounds)
{
    // The fixed seed repeats the same random sequence on each run, so the iteration number in a
    // failure message leads back to the line that caused it.
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 19);
    // Goes beyond the longest frame of 4 + 255 + 1 = 260 bytes, so some lines have bytes left
    // over.
    std::uniform_int_distribution<int> length(0, 320);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<Item> items;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) {
            const int k = kind(rng);
            items.push_back(k == 0 ? kSilence : k == 1 ? kGap : b(static_cast<std::uint8_t>(byte(rng))));
        }
        // Sometimes start with a plausible header, so the data and checksum paths are reached.
        if (iteration % 2 == 0) {
            // Yields 0x80 to 0xFF, which ends the hunt at the first read; a random byte would
            // often be too low.
            const std::uint8_t format = static_cast<std::uint8_t>(0x80 + byte(rng) % 0x80);
            items.insert(items.begin(), {b(format), b(0xF1), b(0x11)});
        }
        Line line(items);
        std::vector<std::chrono::milliseconds> pauses;
        Bytes delivered;
        const auto got = ketrel::readFrame(
            [&](std::size_t k) {
                Bytes part = line.take(k);
                delivered.insert(delivered.end(), part.begin(), part.end());
                return part;
            },
            [&](std::chrono::milliseconds ms) { pauses.push_back(ms); });

        // Ten reads for the hunt, two for the addresses, and one each for the length byte, the
        // data and a checksum that came late.
        ASSERT_LE(line.requests.size(), 15u) << "iteration " << iteration;
        std::size_t bigReads = 0;
        for (std::size_t k : line.requests) {
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, ketrel::kMaxFrameData + 1); // the largest data and its checksum
            bigReads += k > 1;
        }
        // Only the data read may ask for more than one byte; a larger request elsewhere could
        // swallow bytes of the next field.
        ASSERT_LE(bigReads, 1u);
        ASSERT_LE(pauses.size(), 1u);
        if (!pauses.empty()) {
            // 64 ms is the pause for the maximum of 255 bytes, 63.75 rounded.
            ASSERT_LE(pauses[0], 64ms);
        }
        if (got.outcome == FrameOutcome::Frame) {
            ASSERT_LE(got.data.size(), 255u);
            // The data is what the line handed over right before the checksum byte.
            ASSERT_LE(got.data.size() + 4, delivered.size());
            // The checksum is the last byte delivered, so the data ends just before it. The size
            // check above keeps this iterator arithmetic inside the vector.
            const auto dataEnd = delivered.end() - 1;
            ASSERT_EQ(Bytes(dataEnd - static_cast<std::ptrdiff_t>(got.data.size()), dataEnd), got.data)
                << "iteration " << iteration;
        } else {
            ASSERT_TRUE(got.data.empty());
        }
    }
}

TEST(ReadFrameBadInput, SourceGivingTooMuchIsCutToWhatWasAsked)
{
    // A source that hands back a whole burst for every read: the reader takes only what it asked for.
    const Bytes burst = {0x82, 0xF1, 0x11, 0x61, 0xF0, 0x00, 0x00, 0x00};
    int reads = 0;
    const auto got = ketrel::readFrame(
        [&](std::size_t) {
            ++reads;
            return burst;
        },
        [](std::chrono::milliseconds) {});
    // Each read yields the start of the burst: format, target 0x82, source 0x82, then data 0x82 0xF1
    // with the checksum byte 0x11 in one read, which does not match.
    EXPECT_EQ(got.outcome, FrameOutcome::ChecksumError);
    // The format 0x82 announces two bytes, so three single reads are followed by one read of
    // three.
    EXPECT_EQ(reads, 4);
}

TEST(ReadFrameBadInput, EndlessSilenceEndsAfterTenReads)
{
    int reads = 0;
    const auto got = ketrel::readFrame(
        [&](std::size_t) {
            ++reads;
            return Bytes{};
        },
        [](std::chrono::milliseconds) { ADD_FAILURE() << "no pause without a frame"; });
    // The pause depends on a length that is known only after the header, so a failed hunt must end
    // without one.
    EXPECT_EQ(got.outcome, FrameOutcome::NoFormatByte);
    EXPECT_EQ(reads, 10);
}

} // namespace

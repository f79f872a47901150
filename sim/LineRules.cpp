/*
 * Cuts the tester's bytes into frames, judges them and builds replies in the matching header form.
 * FrameAssembler collects bytes until frameLength finds the frame whole, or gives up what it has
 * after a pause or on demand. parseFrame turns a finished frame into a Request or a drop reason,
 * which dropText puts into words, and replyFrame builds the answer from the Request.
 * wakeUpAccepted stands apart: it judges only the timing ahead of a StartCommunication.
 */
#include "sim/LineRules.h"

#include "link/KwpServices.h"

#include <algorithm>
#include <cstdio>

namespace ketrel::sim
{

namespace
{

constexpr std::uint8_t kAddressModeMask = 0xC0;
constexpr std::uint8_t kNoAddresses = 0x00;
constexpr std::uint8_t kExceptionMode = 0x40;
constexpr std::uint8_t kPhysical = 0x80;
constexpr std::uint8_t kFunctional = 0xC0;
constexpr std::uint8_t kLengthMask = 0x3F;
constexpr std::size_t kMaxShortLength = 63;

using kwp::kStartCommunication;
using kwp::kStopCommunication;
using kwp::kTesterPresent;

bool hasAddresses(std::uint8_t format)
{
    return (format & kAddressModeMask) != kNoAddresses;
}

std::size_t headerLength(std::uint8_t format)
{
    // Counts the format byte, two address bytes if the mode has them, and a length byte if the low
    // six bits are zero: 0x82 gives 3, 0x80 gives 4, 0x00 gives 2.
    return 1 + (hasAddresses(format) ? 2u : 0u) + ((format & kLengthMask) == 0 ? 1u : 0u);
}

bool answeredFunctionally(std::uint8_t sid)
{
    return sid == kStartCommunication || sid == kTesterPresent || sid == kStopCommunication;
}

bool withinTolerance(Duration measured, Duration wanted, Duration tolerance)
{
    // Subtracts the smaller from the larger so the difference is not negative. The limit itself
    // passes: 25 wanted with a tolerance of 1 accepts 24 to 26.
    const Duration diff = measured > wanted ? measured - wanted : wanted - measured;
    return diff <= tolerance;
}

std::string hexByte(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

Bytes frameOf(const Bytes& data, bool withAddresses, std::uint8_t source, std::uint8_t target)
{
    // Beyond 255 bytes there is no length byte that could carry it.
    const std::size_t n = std::min<std::size_t>(data.size(), 255);
    const std::uint8_t mode = withAddresses ? kPhysical : kNoAddresses;
    Bytes frame;
    // Five extra bytes cover the longest form: format, target, source, length and checksum.
    frame.reserve(n + 5);
    // Up to 63 data bytes the length sits in the format byte, so 2 bytes with addresses give 0x82.
    // From 64 on the format byte is the bare mode, 0x80, and a separate length byte follows.
    frame.push_back(static_cast<std::uint8_t>(n <= kMaxShortLength ? mode + n : mode));
    if (withAddresses) {
        frame.push_back(target);
        frame.push_back(source);
    }
    if (n > kMaxShortLength)
        frame.push_back(static_cast<std::uint8_t>(n));
    frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    // The sum is formed before the byte is appended, so it covers header and data but not itself.
    frame.push_back(checksum(frame, frame.size()));
    return frame;
}

} // namespace

std::uint8_t checksum(const Bytes& bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count && i < bytes.size(); ++i)
        sum += bytes[i];
    // Narrowing keeps the low eight bits: 81 + 11 + F1 + 81 is 0x204, which gives 0x04.
    return static_cast<std::uint8_t>(sum);
}

std::optional<std::size_t> frameLength(const Bytes& b)
{
    if (b.empty())
        return std::nullopt;
    const std::size_t header = headerLength(b[0]);
    const std::size_t shortLength = b[0] & kLengthMask;
    // A length in the format byte settles the total from the first byte on: 0x81 means 3 + 1 + 1 =
    // 5 bytes.
    if (shortLength != 0)
        return header + shortLength + 1;
    // The length byte is the last of the header, so it can't be read until the whole header is in.
    if (b.size() < header)
        return std::nullopt;
    return header + std::size_t{b[header - 1]} + 1;
}

ParsedFrame parseFrame(const Bytes& frame)
{
    ParsedFrame out;
    const std::optional<std::size_t> length = frameLength(frame);
    // The length must match exactly; surplus bytes are refused as well. The fixed-position reads
    // below depend on this check.
    if (!length || frame.size() != *length) {
        out.why = Drop::Unfinished;
        return out;
    }
    if (checksum(frame, frame.size() - 1) != frame.back()) {
        out.why = Drop::BadChecksum;
        return out;
    }
    // The mode is judged only after the checksum, so a format byte damaged on the line is reported
    // as a bad checksum rather than a header form.
    const std::uint8_t mode = frame[0] & kAddressModeMask;
    if (mode == kExceptionMode) {
        out.why = Drop::HeaderForm;
        return out;
    }
    const std::size_t header = headerLength(frame[0]);
    // Without addresses the target and source keep their defaults, the unit and the tester, so
    // such a request passes the target check below.
    Request r;
    r.withAddresses = mode != kNoAddresses;
    r.functional = mode == kFunctional;
    if (r.withAddresses) {
        r.target = frame[1];
        r.source = frame[2];
    }
    r.data.assign(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end() - 1);
    // Only a length byte of zero leads here. The check has to come before data[0] is read as the
    // service.
    if (r.data.empty()) {
        out.why = Drop::NoData;
        return out;
    }
    if (r.functional) {
        if (r.target != kFunctionalAddress) {
            out.why = Drop::OtherTarget;
            return out;
        }
        if (!answeredFunctionally(r.data[0])) {
            out.why = Drop::NotFunctional;
            return out;
        }
    } else if (r.target != kEcuAddress) {
        out.why = Drop::OtherTarget;
        return out;
    }
    out.request = std::move(r);
    return out;
}

// Expects the frame that was refused for this very reason, since it reads bytes by position.
// OtherTarget can read frame[1] because parseFrame gives that reason only to frames with
// addresses.
std::string dropText(Drop why, const Bytes& frame)
{
    switch (why) {
    case Drop::None:
        return {};
    case Drop::Unfinished: {
        const std::optional<std::size_t> length = frameLength(frame);
        std::string text = "unfinished frame: " + std::to_string(frame.size()) + " of ";
        return text + (length ? std::to_string(*length) + " bytes" : std::string("a header"));
    }
    case Drop::BadChecksum:
        return "bad checksum: " + hexByte(frame.back()) + ", the bytes sum to " +
               hexByte(checksum(frame, frame.size() - 1));
    case Drop::HeaderForm:
        return "header form: the exception address mode (format byte " + hexByte(frame[0]) +
               ") is not offered";
    case Drop::NoData:
        return "no data bytes";
    case Drop::OtherTarget:
        return "other target: " + hexByte(frame[1]) +
               ((frame[0] & kAddressModeMask) == kFunctional ? std::string(", the functional address is 0x33")
                                                             : std::string(", this unit is 0x11"));
    case Drop::NotFunctional:
        return "functional address: only StartCommunication, TesterPresent and StopCommunication are "
               "answered there";
    case Drop::NoWakeUp:
        return "StartCommunication without the fast-init wake-up before it";
    case Drop::NoSession:
        return "no session: StartCommunication first";
    case Drop::IgnitionOff:
        return "the ignition is off";
    }
    return {};
}

Bytes replyFrame(const Request& to, const Bytes& data)
{
    // The request's source becomes the reply's target. frameOf knows only the physical mode and no
    // addresses, so a functional request gets a physically addressed answer.
    return frameOf(data, to.withAddresses, kEcuAddress, to.source);
}

std::optional<FrameAssembler::Frame> FrameAssembler::expire(TimePoint now, Duration p4Max)
{
    // The pause runs from the end of the last byte, and one of exactly P4max is still in time.
    if (m_frame && now - m_frame->end > p4Max)
        return abandon();
    return std::nullopt;
}

std::optional<FrameAssembler::Frame> FrameAssembler::add(std::uint8_t value, TimePoint byteStart)
{
    if (!m_frame) {
        m_frame = Frame{};
        m_frame->start = byteStart;
    }
    m_frame->bytes.push_back(value);
    // Adding the byte's own duration keeps it out of the pause that expire() and deadline()
    // measure.
    m_frame->end = byteStart + kByteTime;
    const std::optional<std::size_t> length = frameLength(m_frame->bytes);
    if (!length || m_frame->bytes.size() < *length)
        return std::nullopt;
    // The frame is moved out and the slot emptied, so startsFrame() is true again for the next
    // byte.
    Frame done = std::move(*m_frame);
    done.complete = true;
    m_frame.reset();
    return done;
}

std::optional<FrameAssembler::Frame> FrameAssembler::abandon()
{
    std::optional<Frame> f = std::move(m_frame);
    // Moving from an optional leaves it holding a value, so without this reset the next byte would
    // join the abandoned frame.
    m_frame.reset();
    return f;
}

std::optional<TimePoint> FrameAssembler::deadline(Duration p4Max) const
{
    if (!m_frame)
        return std::nullopt;
    // Dropped once the pause is over P4max, not at it.
    return m_frame->end + p4Max + Duration(1);
}

bool wakeUpAccepted(const EcuConfig& config, const std::optional<LineEvent>& precedingBreak,
                    Duration idleBefore)
{
    // With no break required, low and high times are not checked. Enough idle time before the
    // frame will do, or before a break that preceded it, as that break restarts the frame's own
    // idle count.
    if (!config.requireBreak) {
        if (idleBefore >= config.wakeIdleMin)
            return true;
        return precedingBreak && precedingBreak->idleBefore >= config.wakeIdleMin;
    }
    // An unset high time means no tester byte has followed the break yet, so there is nothing to
    // compare.
    if (!precedingBreak || !precedingBreak->high)
        return false;
    const LineEvent& br = *precedingBreak;
    // The idle time is the one before the break and has only a minimum, while low and high must
    // each lie within the tolerance on both sides.
    return br.idleBefore >= config.wakeIdleMin &&
           withinTolerance(br.low, config.wakeLow, config.wakeTolerance) &&
           withinTolerance(*br.high, config.wakeHigh, config.wakeTolerance);
}

} // namespace ketrel::sim

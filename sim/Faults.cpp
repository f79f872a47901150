/*
 * Turns a fault specification into changed bytes and shifted times on the simulated line.
 * FaultSource hands out the specification, then echoOf applies it to the tester's echo and
 * replyOnLine to the reply. Each of the two passes its traffic through unchanged when there is no
 * fault or the fault concerns the other one.
 */
#include "sim/Faults.h"

#include "link/KwpServices.h"

#include <algorithm>

namespace ketrel::sim
{

namespace
{

using kwp::kNegativeResponse;
// Junk counts up from 0x21 and wraps after 0x5F values, so the highest is 0x21 + 0x5E = 0x7F and
// the top bit stays clear.
constexpr std::uint8_t kFirstJunk = 0x21;
constexpr int kJunkSpan = 0x5F;

} // namespace

std::optional<std::uint8_t> echoOf(const std::optional<FaultSpec>& fault, std::uint8_t value,
                                   bool lastOfFrame)
{
    if (!fault)
        return value;
    if (fault->kind == Fault::NoEcho)
        return std::nullopt;
    // The sum is narrowed to a byte, so 0xFF becomes 0x00 and still differs from the true
    // checksum.
    if (fault->kind == Fault::EchoBadChecksum && lastOfFrame)
        return static_cast<std::uint8_t>(value + 1);
    return value;
}

// The frame is taken by value because the faults edit it in place; it must not be empty, since the
// checksum fault changes its last byte.
ReplyOnLine replyOnLine(const std::optional<FaultSpec>& fault, const Request& request, Bytes frame,
                        Duration p2, std::mt19937& rng)
{
    ReplyOnLine out;
    out.start = p2;
    if (fault) {
        const FaultSpec& f = *fault;
        switch (f.kind) {
        case Fault::NoEcho:
        case Fault::EchoBadChecksum:
            break;
        case Fault::NoAnswer:
            out.silent = true;
            return out;
        case Fault::ReplyBadChecksum:
            frame.back() = static_cast<std::uint8_t>(frame.back() + 1);
            break;
        case Fault::JunkBeforeReply:
            for (int i = 0; i < f.count; ++i)
                out.bytes.push_back(static_cast<std::uint8_t>(kFirstJunk + i % kJunkSpan));
            break;
        case Fault::ReplyCutAfterFormat:
            frame.resize(1);
            break;
        case Fault::ReplyCutInHeader:
            frame.resize(2);
            break;
        case Fault::Reply7F:
            // This is a well-formed frame in the request's header form, not a bare byte: without
            // addresses it is 01 7F 80.
            frame = replyFrame(request, {kNegativeResponse});
            break;
        case Fault::Reply00:
            frame = replyFrame(request, {0x00});
            break;
        case Fault::LateAnswer:
            out.start += f.delay;
            break;
        case Fault::Noise: {
            std::uniform_int_distribution<int> value(0, 255);
            for (int i = 0; i < f.count; ++i)
                out.noise.push_back(static_cast<std::uint8_t>(value(rng)));
            // The noise is placed to end halfway through the wait for the reply. If its bytes need
            // more than that half, it starts at zero and runs past the middle.
            out.noiseStart = std::max(Duration::zero(), out.start / 2 - kByteTime * f.count);
            break;
        }
        }
    }
    // Taken before the frame is appended, while out.bytes holds nothing but junk, so it is also
    // the index of the frame's format byte.
    out.junk = out.bytes.size();
    out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
    return out;
}

void FaultSource::clear()
{
    // The generator is left alone, so later noise continues its sequence rather than starting
    // over.
    m_queue.clear();
    m_picker = nullptr;
}

std::optional<FaultSpec> FaultSource::next()
{
    // A queued fault is used up without asking the picker, so the picker's own count does not move
    // on for that request.
    if (!m_queue.empty()) {
        const FaultSpec f = m_queue.front();
        m_queue.pop_front();
        return f;
    }
    if (m_picker)
        return m_picker();
    return std::nullopt;
}

} // namespace ketrel::sim

/*
 * Turns dated line events from the tester into dated bytes back to it. testerByte() echoes each
 * byte and gathers frames in m_assembler, with m_pending holding what else belongs to the frame
 * under way; a complete frame goes through finishFrameLocked(), which checks ignition, form and
 * wake-up or session, and on to answerLocked(), which runs the service and queues the reply at
 * future times in m_output. Public methods take m_mutex, and the private ones ending in Locked
 * rely on it being held. No method waits: time is whatever the caller passes in.
 */
#include "sim/SimEcu.h"

#include "link/KwpServices.h"

#include <algorithm>

namespace ketrel::sim
{

namespace
{

using kwp::kNegativeResponse;
using kwp::kServiceNotSupported;
using kwp::kStartCommunication;
constexpr const char* kPauseOverP4 = "a pause over P4max";

} // namespace

AdapterLineEcu::AdapterLineEcu(EcuConfig config) : m_config(config)
{
    installBuiltinsLocked();
}

// Each handler holds its own shared pointer to the state and none to this object. The constructor
// may call this without the lock, as no other thread knows the object yet.
void AdapterLineEcu::installBuiltinsLocked()
{
    const std::shared_ptr<EcuState> state = m_state;
    for (const services::Entry& e : services::table()) {
        m_services[e.service] = [state, handler = e.handler](const Bytes& request, Context& ctx) {
            services::Answer answer = state->serve(handler, request, ctx.at);
            ctx.sessionEnds = ctx.sessionEnds || answer.sessionEnds;
            ctx.followUps = std::move(answer.followUps);
            return answer.reply;
        };
    }
}

void AdapterLineEcu::setFrameListener(FrameListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameListener = std::move(listener);
}

void AdapterLineEcu::notifyFrameLocked(FrameSource source, const Bytes& frame, TimePoint start, bool taken,
                                       std::string_view whyNot)
{
    if (m_frameListener)
        m_frameListener(source, frame, start, taken, whyNot);
}

EcuConfig AdapterLineEcu::config() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

// Replaces everything at once: a setP2() made between a caller's config() and this call is lost.
void AdapterLineEcu::setConfig(const EcuConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

void AdapterLineEcu::setP2(Duration p2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.p2 = p2;
}

void AdapterLineEcu::setSessionTimeout(Duration timeout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.sessionTimeout = timeout;
}

void AdapterLineEcu::lineOpened(TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropUnfinishedLocked(m_assembler.abandon(), "the port opened anew");
    m_lastActivity = std::max(m_lastActivity, at);
}

void AdapterLineEcu::markActivityLocked(TimePoint end)
{
    // Replies are marked with ends still to come, so time here must not step back: after a reply
    // due to end at 80 ms, a tester byte ending at 70 ms leaves 80.
    m_lastActivity = std::max(m_lastActivity, end);
}

void AdapterLineEcu::startFrameLocked(TimePoint byteStart)
{
    Pending p;
    p.fault = m_faults.next();

    LineEvent e;
    e.kind = LineEvent::Kind::Frame;
    e.start = byteStart;
    // Zero when the tester talks into a reply still being sent, since the last activity then lies
    // after this byte.
    e.idleBefore = std::max(Duration::zero(), byteStart - m_lastActivity);
    e.discardNull = m_discardNull;

    // Fills in the high time after the break before copying it: a break from 300 to 325 ms and a
    // first byte at 350 ms give low 25 and high 25. m_breakEnd is set here, because a recorded
    // break that is no longer on has passed through the off branch of breakChanged().
    if (m_breakRecord && !m_breakOn) {
        LineEvent& br = m_record[*m_breakRecord];
        br.high = std::max(Duration::zero(), byteStart - *m_breakEnd);
        p.precedingBreak = br;
    }
    // A break counts only for the first frame after it.
    m_breakRecord.reset();

    p.recordIndex = m_record.size();
    m_record.push_back(std::move(e));
    m_pending = std::move(p);
}

void AdapterLineEcu::testerByte(std::uint8_t value, TimePoint byteStart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_config.adapterOnCar)
        return;
    const TimePoint end = byteStart + kByteTime;

    // Must come before startsFrame(): a byte after too long a pause then opens a new frame instead
    // of extending the old one. From startFrameLocked() on, m_pending is set for as long as the
    // assembler holds a frame, which the lines below rely on.
    dropUnfinishedLocked(m_assembler.expire(byteStart, m_config.p4Max), kPauseOverP4);
    if (m_assembler.startsFrame())
        startFrameLocked(byteStart);
    const std::optional<FaultSpec> fault = m_pending->fault;
    m_record[m_pending->recordIndex].bytes.push_back(value);
    const std::optional<FrameAssembler::Frame> complete = m_assembler.add(value, byteStart);

    // The echo depends on the frame's fault and may be missing or altered. It is dated at the
    // byte's end, when the tester's receiver would have it.
    if (const std::optional<std::uint8_t> echo = echoOf(fault, value, complete.has_value()))
        emitAtLocked(*echo, end);
    markActivityLocked(end);

    if (complete)
        finishFrameLocked(*complete);
}

void AdapterLineEcu::timePassed(TimePoint now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropUnfinishedLocked(m_assembler.expire(now, m_config.p4Max), kPauseOverP4);
}

std::optional<TimePoint> AdapterLineEcu::frameDeadline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assembler.deadline(m_config.p4Max);
}

void AdapterLineEcu::emitAtLocked(std::uint8_t value, TimePoint at)
{
    // Kept sorted because an echo can be due before reply bytes queued earlier; nextOutputTime()
    // reads just the front. Equal times stay in the order they were emitted.
    const auto pos = std::upper_bound(m_output.begin(), m_output.end(), at,
                                      [](TimePoint t, const TimedByte& b) { return t < b.at; });
    m_output.insert(pos, TimedByte{value, at});
}

TimePoint AdapterLineEcu::emitLocked(const Bytes& bytes, TimePoint firstStart)
{
    TimePoint at = firstStart;
    for (std::uint8_t b : bytes) {
        // Advanced first, since a byte is dated by its end: three bytes from 100 arrive at 100+B,
        // 100+2B and 100+3B, B being one byte time. With no bytes the result is firstStart.
        at += kByteTime;
        emitAtLocked(b, at);
    }
    markActivityLocked(at);
    return at;
}

void AdapterLineEcu::dropUnfinishedLocked(std::optional<FrameAssembler::Frame> frame, const char* then)
{
    if (!frame)
        return;
    // Cleared together with the assembler, which the caller has already emptied; an empty `frame`
    // means there was nothing to drop.
    m_pending.reset();
    notifyFrameLocked(FrameSource::Tester, frame->bytes, frame->start, false,
                      dropText(Drop::Unfinished, frame->bytes) + ", then " + then);
}

void AdapterLineEcu::finishFrameLocked(const FrameAssembler::Frame& frame)
{
    const Pending pending = std::move(*m_pending);
    m_pending.reset();
    const Bytes& bytes = frame.bytes;

    if (!m_config.ignitionOn) {
        notifyFrameLocked(FrameSource::Tester, bytes, frame.start, false, dropText(Drop::IgnitionOff, bytes));
        return;
    }
    // The last byte is the checksum over those before it. This branch comes ahead of parsing, so
    // the session is neither checked nor opened, and the frame's fault does not touch the reply.
    if (m_fixedReply && checksum(bytes, bytes.size() - 1) == bytes.back()) {
        notifyFrameLocked(FrameSource::Tester, bytes, frame.start, true);
        ++m_answered;
        notifyFrameLocked(FrameSource::Ecu, *m_fixedReply, frame.end + m_config.p2, true);
        emitLocked(*m_fixedReply, frame.end + m_config.p2);
        return;
    }
    const ParsedFrame parsed = parseFrame(bytes);
    if (!parsed.request) {
        notifyFrameLocked(FrameSource::Tester, bytes, frame.start, false, dropText(parsed.why, bytes));
        return;
    }
    m_record[pending.recordIndex].valid = true;
    const Request& request = *parsed.request;
    const bool start = request.data[0] == kStartCommunication;
    // StartCommunication is judged by the break and idle before it, other requests by the session
    // at their first byte, so a request begun in time still counts if it ends after the timeout.
    const bool inSession =
        start ? wakeUpAccepted(m_config, pending.precedingBreak, m_record[pending.recordIndex].idleBefore)
              : m_session.activeAt(frame.start, m_config.sessionTimeout);
    // Reported before the answer, so that a trace lists the request ahead of its reply.
    const Drop why = inSession ? Drop::None : start ? Drop::NoWakeUp : Drop::NoSession;
    notifyFrameLocked(FrameSource::Tester, bytes, frame.start, inSession, dropText(why, bytes));
    if (!inSession) {
        // A request that comes too late closes the session for good; a refused StartCommunication
        // leaves the session as it was.
        if (!start)
            m_session.close();
        return;
    }
    if (start)
        m_session.open(frame.end);
    answerLocked(request, frame, pending);
}

void AdapterLineEcu::answerLocked(const Request& request, const FrameAssembler::Frame& frame,
                                  const Pending& pending)
{
    const std::uint8_t sid = request.data[0];
    Context ctx;
    ctx.at = frame.end;
    std::optional<Bytes> reply;
    const auto it = m_services.find(sid);
    // An empty handler counts as unknown: after setService(0x21, nullptr) the answer is 0x7F 0x21
    // 0x11.
    if (it != m_services.end() && it->second)
        reply = it->second(request.data, ctx);
    else
        reply = Bytes{kNegativeResponse, sid, kServiceNotSupported};
    if (ctx.sessionEnds)
        m_session.close();
    // Without an answer P3 counts from the request's end.
    m_session.refresh(frame.end);
    // An empty reply is the same as none, and the follow-ups go with it.
    if (!reply || reply->empty())
        return;

    const ReplyOnLine out =
        replyOnLine(pending.fault, request, replyFrame(request, *reply), m_config.p2, m_faults.rng());
    if (out.silent)
        return;
    if (!out.noise.empty())
        emitLocked(out.noise, frame.end + out.noiseStart);
    ++m_answered;
    const TimePoint replyStart = frame.end + out.start;
    // Leading junk goes out on the line but is no part of the reported frame: with two junk bytes
    // and a start at 100, the listener hears of a frame at 100 plus two byte times.
    const Bytes sent(out.bytes.begin() + static_cast<std::ptrdiff_t>(out.junk), out.bytes.end());
    notifyFrameLocked(FrameSource::Ecu, sent, replyStart + kByteTime * static_cast<long>(out.junk), true);
    TimePoint end = emitLocked(out.bytes, replyStart);
    // Follow-ups go out without the request's fault. With P2 at 25 ms, a reply ending at 100 ms
    // puts the next frame's start at 125 ms.
    for (const Bytes& data : ctx.followUps) {
        const Bytes next = replyFrame(request, data);
        const TimePoint start = end + m_config.p2;
        notifyFrameLocked(FrameSource::Ecu, next, start, true);
        end = emitLocked(next, start);
    }
    // Moves the session's clock to the end of the last frame, which usually still lies ahead.
    m_session.refresh(end);
}

void AdapterLineEcu::breakChanged(bool on, TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated state is ignored, so one break gives one record and one 0x00.
    if (on == m_breakOn || !m_config.adapterOnCar)
        return;
    m_breakOn = on;
    if (on) {
        dropUnfinishedLocked(m_assembler.abandon(), "a break");
        LineEvent e;
        e.kind = LineEvent::Kind::Break;
        e.start = at;
        e.idleBefore = std::max(Duration::zero(), at - m_lastActivity);
        e.discardNull = m_discardNull;
        m_breakRecord = m_record.size();
        m_record.push_back(std::move(e));
        return;
    }
    m_breakEnd = at;
    // The record may be gone by now, through clearLineRecord() or a tester byte during the break.
    if (m_breakRecord)
        m_record[*m_breakRecord].low = at - m_record[*m_breakRecord].start;
    markActivityLocked(at);
    // The adapter's receiver sees the low line as a byte of zero bits.
    if (m_config.nullAfterBreak)
        emitAtLocked(0x00, at);
}

void AdapterLineEcu::discardNullChanged(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discardNull = on;
}

void AdapterLineEcu::abandonFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropUnfinishedLocked(m_assembler.abandon(), "the port closed");
}

// Hands over bytes that are not yet due as well; the caller holds each until its time.
std::vector<TimedByte> AdapterLineEcu::takeOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TimedByte> out(m_output.begin(), m_output.end());
    m_output.clear();
    return out;
}

std::optional<TimePoint> AdapterLineEcu::nextOutputTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_output.empty())
        return std::nullopt;
    return m_output.front().at;
}

bool AdapterLineEcu::sessionActive(TimePoint now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session.activeAt(now, m_config.sessionTimeout);
}

void AdapterLineEcu::startSession(TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session.open(at);
}

void AdapterLineEcu::setService(std::uint8_t sid, ServiceHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_services[sid] = std::move(handler);
}

void AdapterLineEcu::injectFault(FaultSpec fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.inject(fault);
}

void AdapterLineEcu::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void AdapterLineEcu::setFaultPicker(FaultSource::Picker picker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.setPicker(std::move(picker));
}

void AdapterLineEcu::setFixedReply(std::optional<Bytes> raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fixedReply = std::move(raw);
}

LineRecord AdapterLineEcu::lineRecord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

std::vector<Bytes> AdapterLineEcu::framesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return frameBytesOf(m_record);
}

// m_breakRecord and m_pending hold indexes into the record, so they go with it. The assembler has
// to be emptied too, or the next byte would continue a frame that has no m_pending. The listener
// is not told of the frame lost here.
void AdapterLineEcu::clearLineRecord()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.clear();
    m_breakRecord.reset();
    m_assembler.abandon();
    m_pending.reset();
}

// Counts replies put on the line, fixed ones included; silenced replies and follow-ups add
// nothing.
std::size_t AdapterLineEcu::requestsAnswered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

} // namespace ketrel::sim

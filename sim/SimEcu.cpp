#include "sim/SimEcu.h"

#include <algorithm>

namespace ketrel::sim {

namespace {

constexpr std::uint8_t kStartCommunication = 0x81;
constexpr std::uint8_t kStopCommunication = 0x82;
constexpr std::uint8_t kTesterPresent = 0x3E;
constexpr std::uint8_t kNegativeResponse = 0x7F;
constexpr std::uint8_t kServiceNotSupported = 0x11;
// Key bytes: normal timing, format byte with target and source, length byte optional.
constexpr std::uint8_t kKeyByte1 = 0xEF;
constexpr std::uint8_t kKeyByte2 = 0x8F;

std::uint8_t checksum(const Bytes& bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

// Length the frame will have once complete, when the bytes so far tell it.
std::optional<std::size_t> expectedLength(const Bytes& b)
{
    if (b.empty())
        return std::nullopt;
    const std::size_t shortLength = b[0] & 0x3F;
    if (shortLength != 0)
        return 3 + shortLength + 1;
    if (b.size() < 4)
        return std::nullopt;
    return 4 + std::size_t{b[3]} + 1;
}

bool withinTolerance(Duration measured, Duration wanted, Duration tolerance)
{
    const Duration diff = measured > wanted ? measured - wanted : wanted - measured;
    return diff <= tolerance;
}

} // namespace

Ecu::Ecu(EcuConfig config) : m_config(config)
{
    installBuiltinsLocked();
}

void Ecu::installBuiltinsLocked()
{
    m_services[kStartCommunication] = [](const Bytes&, Context&) {
        return std::optional<Bytes>(Bytes{kStartCommunication + 0x40, kKeyByte1, kKeyByte2});
    };
    m_services[kStopCommunication] = [](const Bytes&, Context& ctx) {
        ctx.sessionEnds = true;
        return std::optional<Bytes>(Bytes{kStopCommunication + 0x40});
    };
    m_services[kTesterPresent] = [](const Bytes&, Context&) {
        return std::optional<Bytes>(Bytes{kTesterPresent + 0x40});
    };
    const std::shared_ptr<EcuState> state = m_state;
    for (std::uint8_t sid : EcuState::serviceIds()) {
        m_services[sid] = [state](const Bytes& request, Context& ctx) {
            EcuState::Answer answer = state->answer(request, ctx.at);
            ctx.sessionEnds = ctx.sessionEnds || answer.sessionEnds;
            ctx.followUps = std::move(answer.followUps);
            return answer.reply;
        };
    }
}

void Ecu::setFrameListener(FrameListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameListener = std::move(listener);
}

void Ecu::notifyFrameLocked(FrameSource source, const Bytes& frame, TimePoint start, bool taken)
{
    if (m_frameListener)
        m_frameListener(source, frame, start, taken);
}

EcuConfig Ecu::config() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

void Ecu::setConfig(const EcuConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

void Ecu::setP2(Duration p2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.p2 = p2;
}

void Ecu::setSessionTimeout(Duration timeout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.sessionTimeout = timeout;
}

void Ecu::lineOpened(TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frame)
        finishFrameLocked();
    m_lastActivity = std::max(m_lastActivity, at);
}

void Ecu::markActivityLocked(TimePoint end)
{
    m_lastActivity = std::max(m_lastActivity, end);
}

void Ecu::startFrameLocked(TimePoint byteStart)
{
    Assembly a;
    a.start = byteStart;
    a.fault = nextFaultLocked();

    LineEvent e;
    e.kind = LineEvent::Kind::Frame;
    e.start = byteStart;
    e.idleBefore = std::max(Duration::zero(), byteStart - m_lastActivity);
    e.discardNull = m_discardNull;

    if (m_breakRecord && !m_breakOn) {
        LineEvent& br = m_record[*m_breakRecord];
        br.high = std::max(Duration::zero(), byteStart - *m_breakEnd);
        a.precedingBreak = br;
    }
    m_breakRecord.reset();

    a.recordIndex = m_record.size();
    m_record.push_back(std::move(e));
    m_frame = std::move(a);
}

void Ecu::testerByte(std::uint8_t value, TimePoint byteStart)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const TimePoint end = byteStart + kByteTime;

    if (m_frame && byteStart - m_frame->lastEnd > kInterByteGap)
        finishFrameLocked();
    if (!m_frame)
        startFrameLocked(byteStart);

    Assembly& a = *m_frame;
    a.bytes.push_back(value);
    a.lastEnd = end;
    m_record[a.recordIndex].bytes.push_back(value);

    const std::optional<std::size_t> expected = expectedLength(a.bytes);
    const bool complete = expected && a.bytes.size() >= *expected;

    const Fault fault = a.fault ? a.fault->kind : Fault::NoAnswer;
    const bool faulted = a.fault.has_value();
    if (!(faulted && fault == Fault::NoEcho)) {
        std::uint8_t echo = value;
        if (faulted && fault == Fault::EchoBadChecksum && complete)
            echo = static_cast<std::uint8_t>(echo + 1);
        emitAtLocked(echo, end);
    }
    markActivityLocked(end);

    if (complete)
        finishFrameLocked();
}

void Ecu::emitAtLocked(std::uint8_t value, TimePoint at)
{
    const auto pos = std::upper_bound(m_output.begin(), m_output.end(), at,
                                      [](TimePoint t, const TimedByte& b) { return t < b.at; });
    m_output.insert(pos, TimedByte{value, at});
}

void Ecu::emitLocked(const Bytes& bytes, TimePoint firstStart)
{
    TimePoint at = firstStart;
    for (std::uint8_t b : bytes) {
        at += kByteTime;
        emitAtLocked(b, at);
    }
    markActivityLocked(at);
}

void Ecu::finishFrameLocked()
{
    Assembly a = std::move(*m_frame);
    m_frame.reset();

    const std::optional<std::size_t> expected = expectedLength(a.bytes);
    const bool complete = expected && a.bytes.size() == *expected;
    const bool checksumOk = complete && checksum(a.bytes, a.bytes.size() - 1) == a.bytes.back();
    if (checksumOk && m_fixedReply) {
        notifyFrameLocked(FrameSource::Tester, a.bytes, a.start, true);
        ++m_answered;
        notifyFrameLocked(FrameSource::Ecu, *m_fixedReply, a.lastEnd + m_config.p2, true);
        emitLocked(*m_fixedReply, a.lastEnd + m_config.p2);
        return;
    }
    if (checksumOk) {
        const bool headerOk =
            (a.bytes[0] & 0xC0) == 0x80 && a.bytes[1] == kEcuAddress && a.bytes[2] == kTesterAddress;
        const std::size_t dataStart = (a.bytes[0] & 0x3F) ? 3 : 4;
        const std::size_t dataLength = a.bytes.size() - dataStart - 1;
        if (headerOk && dataLength > 0) {
            m_record[a.recordIndex].valid = true;
            // Reported before the answer, so that a trace lists the request ahead of its reply.
            const Bytes request(a.bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), a.bytes.end() - 1);
            const bool inSession = request[0] == kStartCommunication ? wakeUpAcceptedLocked(a)
                                                                     : sessionActiveLocked(a.start);
            notifyFrameLocked(FrameSource::Tester, a.bytes, a.start, inSession);
            answerLocked(request, a);
            return;
        }
    }
    notifyFrameLocked(FrameSource::Tester, a.bytes, a.start, false);
}

bool Ecu::wakeUpAcceptedLocked(const Assembly& a) const
{
    const LineEvent& frame = m_record[a.recordIndex];
    if (!m_config.requireBreak) {
        if (frame.idleBefore >= m_config.wakeIdleMin)
            return true;
        return a.precedingBreak && a.precedingBreak->idleBefore >= m_config.wakeIdleMin;
    }
    if (!a.precedingBreak || !a.precedingBreak->high)
        return false;
    const LineEvent& br = *a.precedingBreak;
    return br.idleBefore >= m_config.wakeIdleMin && withinTolerance(br.low, m_config.wakeLow, m_config.wakeTolerance) &&
           withinTolerance(*br.high, m_config.wakeHigh, m_config.wakeTolerance);
}

bool Ecu::sessionActiveLocked(TimePoint now) const
{
    return m_session && now - m_lastValidRequest <= m_config.sessionTimeout + m_config.sessionGrace;
}

void Ecu::answerLocked(const Bytes& request, const Assembly& a)
{
    const std::uint8_t sid = request[0];
    if (sid == kStartCommunication) {
        if (!wakeUpAcceptedLocked(a))
            return;
        m_session = true;
    } else if (!sessionActiveLocked(a.start)) {
        m_session = false;
        return;
    }
    m_lastValidRequest = a.lastEnd;

    Context ctx;
    ctx.at = a.lastEnd;
    std::optional<Bytes> reply;
    const auto it = m_services.find(sid);
    if (it != m_services.end() && it->second)
        reply = it->second(request, ctx);
    else
        reply = Bytes{kNegativeResponse, sid, kServiceNotSupported};
    if (ctx.sessionEnds)
        m_session = false;
    if (!reply || reply->empty())
        return;

    Duration delay = m_config.p2;
    Bytes frame = buildFrame(*reply);
    Bytes prefix;
    if (a.fault) {
        const FaultSpec& f = *a.fault;
        switch (f.kind) {
        case Fault::NoEcho:
        case Fault::EchoBadChecksum:
            break;
        case Fault::NoAnswer:
            return;
        case Fault::ReplyBadChecksum:
            frame.back() = static_cast<std::uint8_t>(frame.back() + 1);
            break;
        case Fault::JunkBeforeReply:
            for (int i = 0; i < f.count; ++i)
                prefix.push_back(static_cast<std::uint8_t>(0x21 + i % 0x5F));
            break;
        case Fault::ReplyCutAfterFormat:
            frame.resize(1);
            break;
        case Fault::ReplyCutInHeader:
            frame.resize(2);
            break;
        case Fault::Reply7F:
            frame = buildFrame({kNegativeResponse});
            break;
        case Fault::Reply00:
            frame = buildFrame({0x00});
            break;
        case Fault::LateAnswer:
            delay += f.delay;
            break;
        case Fault::Noise: {
            Bytes noise;
            std::uniform_int_distribution<int> value(0, 255);
            for (int i = 0; i < f.count; ++i)
                noise.push_back(static_cast<std::uint8_t>(value(m_rng)));
            emitLocked(noise, std::max(a.lastEnd, a.lastEnd + delay / 2 - kByteTime * f.count));
            break;
        }
        }
    }
    ++m_answered;
    const std::size_t junk = prefix.size();
    prefix.insert(prefix.end(), frame.begin(), frame.end());
    const TimePoint replyStart = a.lastEnd + delay;
    notifyFrameLocked(FrameSource::Ecu, frame, replyStart + kByteTime * static_cast<long>(junk), true);
    emitLocked(prefix, replyStart);
    TimePoint end = replyStart + kByteTime * static_cast<long>(prefix.size());
    for (const Bytes& data : ctx.followUps) {
        const Bytes next = buildFrame(data);
        const TimePoint start = end + m_config.p2;
        notifyFrameLocked(FrameSource::Ecu, next, start, true);
        emitLocked(next, start);
        end = start + kByteTime * static_cast<long>(next.size());
    }
}

std::optional<FaultSpec> Ecu::nextFaultLocked()
{
    if (!m_faults.empty()) {
        FaultSpec f = m_faults.front();
        m_faults.pop_front();
        return f;
    }
    if (m_faultProbability > 0.0 && !m_randomKinds.empty()) {
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        if (draw(m_rng) < m_faultProbability) {
            std::uniform_int_distribution<std::size_t> pick(0, m_randomKinds.size() - 1);
            return m_randomKinds[pick(m_rng)];
        }
    }
    return std::nullopt;
}

void Ecu::breakChanged(bool on, TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_breakOn)
        return;
    m_breakOn = on;
    if (on) {
        if (m_frame)
            finishFrameLocked();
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
    if (m_breakRecord)
        m_record[*m_breakRecord].low = at - m_record[*m_breakRecord].start;
    markActivityLocked(at);
    // The adapter's receiver sees the low line as a byte of zero bits.
    if (m_config.nullAfterBreak)
        emitAtLocked(0x00, at);
}

void Ecu::discardNullChanged(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discardNull = on;
}

void Ecu::abandonFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frame)
        finishFrameLocked();
}

std::vector<TimedByte> Ecu::takeOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TimedByte> out(m_output.begin(), m_output.end());
    m_output.clear();
    return out;
}

std::optional<TimePoint> Ecu::nextOutputTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_output.empty())
        return std::nullopt;
    return m_output.front().at;
}

bool Ecu::sessionActive(TimePoint now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return sessionActiveLocked(now);
}

void Ecu::startSession(TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session = true;
    m_lastValidRequest = at;
}

void Ecu::setService(std::uint8_t sid, ServiceHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_services[sid] = std::move(handler);
}

void Ecu::injectFault(FaultSpec fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void Ecu::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_faultProbability = 0.0;
    m_randomKinds.clear();
}

void Ecu::setRandomFaults(double probability, std::vector<FaultSpec> kinds, std::uint32_t seed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultProbability = probability;
    m_randomKinds = std::move(kinds);
    m_rng.seed(seed);
}

void Ecu::setFixedReply(std::optional<Bytes> raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fixedReply = std::move(raw);
}

LineRecord Ecu::lineRecord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

std::vector<Bytes> Ecu::framesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return frameBytesOf(m_record);
}

void Ecu::clearLineRecord()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record.clear();
    m_breakRecord.reset();
    if (m_frame)
        m_frame.reset();
}

std::size_t Ecu::requestsAnswered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

Bytes Ecu::buildFrame(const Bytes& data, std::uint8_t source, std::uint8_t target)
{
    // Beyond 255 bytes there is no length byte that could carry it.
    const std::size_t n = std::min<std::size_t>(data.size(), 255);
    Bytes frame;
    frame.reserve(n + 5);
    frame.push_back(static_cast<std::uint8_t>(n <= 63 ? 0x80 + n : 0x80));
    frame.push_back(target);
    frame.push_back(source);
    if (n > 63)
        frame.push_back(static_cast<std::uint8_t>(n));
    frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    frame.push_back(checksum(frame, frame.size()));
    return frame;
}

} // namespace ketrel::sim

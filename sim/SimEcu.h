#pragma once

#include "platform/Bytes.h"
#include "sim/EcuState.h"
#include "sim/Faults.h"
#include "sim/LineRecord.h"
#include "sim/LineRules.h"
#include "sim/SimTiming.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ketrel::sim
{

// A byte towards the tester and the moment its stop bit ends on the line.
struct TimedByte {
    std::uint8_t value = 0;
    TimePoint at{};
};

// The K-line adapter, the line and the ECU behind it, as seen from the tester's serial port,
// without any transport: fed with what the tester does on the line and when, it produces the bytes
// the tester receives (echo, answers, the adapter's 0x00 after a break) with their arrival times.
// Events must come in time order. All members are thread-safe; service handlers run under the
// model's lock and must not call back into it.
class AdapterLineEcu
{
public:
    // What a service handler sees; `sessionEnds` makes the answer the session's last.
    struct Context {
        TimePoint at{};
        bool sessionEnds = false;
        // Further frames after the answer, each P2 after the previous one ended.
        std::vector<Bytes> followUps;
    };
    // Gives the reply's data bytes, or nothing for no answer.
    using ServiceHandler = std::function<std::optional<Bytes>(const Bytes& request, Context& ctx)>;

    enum class FrameSource { Tester, Ecu };
    // Every frame the tester ended (taken as a request or not, and why not) and every frame the ECU
    // sends, with the start of its first byte. Called under the model's lock: it may only record or
    // print.
    using FrameListener = std::function<void(FrameSource, const Bytes& frame, TimePoint start, bool taken,
                                             std::string_view whyNot)>;

    explicit AdapterLineEcu(EcuConfig config = {});

    EcuConfig config() const;
    void setConfig(const EcuConfig& config);
    void setP2(Duration p2);
    void setSessionTimeout(Duration timeout);

    // Line events. `byteStart` is where the tester byte's start bit begins; it ends kByteTime later.
    void lineOpened(TimePoint at);
    void testerByte(std::uint8_t value, TimePoint byteStart);
    void breakChanged(bool on, TimePoint at);
    void discardNullChanged(bool on);
    // Drops an unfinished request (the tester's port discarded its output).
    void abandonFrame();
    // Nothing came from the tester until `now`: an unfinished frame overdue by then is dropped.
    void timePassed(TimePoint now);

    // Bytes towards the tester in arrival order; taken bytes are gone from here.
    std::vector<TimedByte> takeOutput();
    // Earliest pending output, if any.
    std::optional<TimePoint> nextOutputTime() const;
    // When an unfinished frame will be dropped unless its next byte comes.
    std::optional<TimePoint> frameDeadline() const;

    bool sessionActive(TimePoint now) const;
    // A session as if a wake-up had just been accepted.
    void startSession(TimePoint at);

    // Services: the built-ins (those of services::table()) can be replaced; unknown ones answer
    // 0x7F sid 0x11.
    void setService(std::uint8_t sid, ServiceHandler handler);

    // The engine and its stored data behind the built-in services; it has a lock of its own, so tests
    // may read and set it at any time.
    EcuState& state() { return *m_state; }
    std::shared_ptr<EcuState> sharedState() const { return m_state; }

    void setFrameListener(FrameListener listener);

    void injectFault(FaultSpec fault);
    void injectFault(Fault kind) { injectFault(FaultSpec{kind, 1, {}}); }
    void clearFaults();
    // Each request frame the tester starts asks the picker for its fault, unless a queued one applies.
    // Called under the model's lock.
    void setFaultPicker(FaultSource::Picker picker);
    // Every complete request with a correct checksum is answered with these raw bytes as they stand
    // (a frame or anything else), in or out of session; nullopt returns to normal service.
    void setFixedReply(std::optional<Bytes> raw);

    LineRecord lineRecord() const;
    std::vector<Bytes> framesSent() const;
    void clearLineRecord();
    // Requests the ECU took as valid and the replies it sent, for traces.
    std::size_t requestsAnswered() const;

private:
    // What the unit keeps about the frame under way besides its bytes.
    struct Pending {
        std::optional<FaultSpec> fault;
        std::size_t recordIndex = 0;
        // The break right before this frame, with nothing else from the tester in between.
        std::optional<LineEvent> precedingBreak;
    };

    void startFrameLocked(TimePoint byteStart);
    void finishFrameLocked(const FrameAssembler::Frame& frame);
    void dropUnfinishedLocked(std::optional<FrameAssembler::Frame> frame, const char* then);
    void answerLocked(const Request& request, const FrameAssembler::Frame& frame, const Pending& pending);
    void notifyFrameLocked(FrameSource source, const Bytes& frame, TimePoint start, bool taken,
                           std::string_view whyNot = {});
    void emitAtLocked(std::uint8_t value, TimePoint at);
    // Bytes back to back from firstStart on; gives the end of the last.
    TimePoint emitLocked(const Bytes& bytes, TimePoint firstStart);
    void markActivityLocked(TimePoint end);
    void installBuiltinsLocked();

    mutable std::mutex m_mutex;
    EcuConfig m_config;
    std::shared_ptr<EcuState> m_state = std::make_shared<EcuState>();
    FrameListener m_frameListener;
    std::map<std::uint8_t, ServiceHandler> m_services;

    FrameAssembler m_assembler;
    std::optional<Pending> m_pending;
    std::deque<TimedByte> m_output;
    LineRecord m_record;

    TimePoint m_lastActivity{};
    bool m_breakOn = false;
    std::optional<TimePoint> m_breakEnd;
    std::optional<std::size_t> m_breakRecord;
    bool m_discardNull = false;

    DiagnosticSession m_session;

    FaultSource m_faults;
    std::optional<Bytes> m_fixedReply;
    std::size_t m_answered = 0;
};

} // namespace ketrel::sim

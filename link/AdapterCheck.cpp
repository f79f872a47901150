/*
 * Tests the K-line adapter and the unit behind it step by step, timing the parts of the exchange.
 * runAdapterCheck builds a CheckRun, whose run() opens the port, looks at the USB adapter, then
 * sends StartCommunication and, after a positive answer, StopCommunication. Steps are recorded by
 * finish(), which appends to the one shared report and passes it to the callback. The verdict in
 * that report moves forward as steps succeed, so an I/O error is judged by how far the run had
 * come.
 */
#include "link/AdapterCheck.h"

#include "link/FrameCodec.h"
#include "link/KwpServices.h"

#include <stdexcept>

namespace ketrel
{

namespace
{

// As the exchange tries a request.
constexpr int kStartAttempts = 2;
constexpr int kLatencyWanted = 1;

struct TimedFrame {
    FrameRead read;
    // True for bytes the hunt rejects too, which lets start() tell a garbled line from a silent
    // one.
    bool anyByte = false;
    Clock::TimePoint firstByte{};
};

// One frame as the exchange reads it, noting when its first byte came. A quiet line ends the read
// at its first timeout instead of after the hunt's ten.
TimedFrame readTimedFrame(KwpExchange& exchange)
{
    TimedFrame out;
    SerialPort& port = exchange.port();
    Clock& clock = exchange.clock();
    bool quiet = false;
    out.read = readFrame(
        [&](std::size_t count) -> Bytes {
            // Once the line is quiet, the rest of the hunt's reads return empty at once, without
            // waiting for the port's timeout again; readFrame then ends with NoFormatByte.
            if (quiet || !port.isOpen())
                return {};
            Bytes got = port.read(count);
            if (got.empty() && !out.anyByte)
                quiet = true;
            if (!got.empty() && !out.anyByte) {
                out.anyByte = true;
                out.firstByte = clock.now();
            }
            return got;
        },
        [&clock](std::chrono::milliseconds pause) { clock.sleepFor(pause); });
    return out;
}

bool isFrame(const TimedFrame& frame)
{
    return frame.read.outcome == FrameOutcome::Frame && !frame.read.data.empty();
}

bool isPositive(const Bytes& answer, std::uint8_t service)
{
    return !answer.empty() && answer[0] == kwp::positiveResponse(service);
}

// State of a single run. It keeps references to the options and the callback, so it must not
// outlive the runAdapterCheck call that was given them.
class CheckRun
{
public:
    CheckRun(KwpExchange& exchange, const AdapterCheckOptions& options,
             const std::function<void(const AdapterCheckReport&)>& stepDone)
        : m_exchange(exchange), m_clock(exchange.clock()), m_options(options), m_stepDone(stepDone),
          m_start(m_clock.now()), m_stepStart(m_start)
    {
        m_report.portName = exchange.port().settings().port;
    }

    AdapterCheckReport run()
    {
        try {
            if (openPort()) {
                usbAdapter();
                if (start())
                    stop();
            }
        } catch (const SerialIoError& e) {
            m_report.ioError = e.what();
            // An error after the unit answered belongs to stop(), so the good verdict stays and
            // Stop becomes a warning. Before that, a recorded echo puts the failure on Answer;
            // without one it goes to Echo and the verdict stays NoEcho.
            if (m_report.verdict != CheckVerdict::UnitAnswered) {
                if (m_report.echoDelay)
                    m_report.verdict = CheckVerdict::UnitSilent;
                finish(m_report.echoDelay ? CheckStep::Answer : CheckStep::Echo, StepResult::Failed);
            } else
                finish(CheckStep::Stop, StepResult::Warning);
        }
        m_exchange.port().close();
        return m_report;
    }

private:
    void finish(CheckStep step, StepResult result)
    {
        const Clock::TimePoint now = m_clock.now();
        m_report.steps.push_back(CheckStepReport{step, result, now - m_start, now - m_stepStart});
        // A step begins where the last one ended, so the took values add up to at: steps ending at
        // 30 and 75 ms took 30 and 45. Time spent in the callback counts towards the next step.
        m_stepStart = now;
        if (m_stepDone)
            m_stepDone(m_report);
    }

    bool openPort()
    {
        try {
            m_exchange.port().open();
        } catch (const SerialOpenError& e) {
            m_report.openError = e.what();
            m_report.systemError = e.systemError();
            m_report.verdict = CheckVerdict::PortNotOpened;
            finish(CheckStep::OpenPort, StepResult::Failed);
            return false;
        }
        m_report.verdict = CheckVerdict::NoEcho;
        finish(CheckStep::OpenPort, StepResult::Passed);
        return true;
    }

    void usbAdapter()
    {
        if (m_options.sysfsRoot.empty())
            return;
        m_report.usb = findUsbAdapter(m_report.portName, m_options.sysfsRoot);
        if (!m_report.usb) {
            finish(CheckStep::UsbAdapter, StepResult::Skipped);
            return;
        }
        UsbAdapter& usb = *m_report.usb;
        StepResult result = StepResult::Passed;
        // usb refers into the report: with a timer at 16, latencyBefore keeps 16 and a successful
        // change leaves latencyTimerMs at 1. A refused change gives a warning and the run goes on.
        if (usb.latencyTimerMs && *usb.latencyTimerMs > kLatencyWanted) {
            m_report.latencyBefore = usb.latencyTimerMs;
            m_report.latencyLowered = setLatencyTimer(usb, kLatencyWanted);
            if (m_report.latencyLowered)
                usb.latencyTimerMs = kLatencyWanted;
            else
                result = StepResult::Warning;
        }
        finish(CheckStep::UsbAdapter, result);
    }

    // The wake-up and StartCommunication, tried as the exchange tries them. The echo's step ends
    // with the first echo, so that its time is not the answer's.
    bool start()
    {
        const Bytes request{kwp::kStartCommunication};
        SerialPort& port = m_exchange.port();
        bool strayBytes = false;
        for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
            m_report.startAttempts = attempt;
            port.purge();
            m_exchange.BreackCom(request);
            // Taken after the wake-up pulses, so that echoDelay does not include them.
            const Clock::TimePoint sent = m_clock.now();
            m_exchange.SendBlockECU(request);
            const TimedFrame echo = readTimedFrame(m_exchange);
            if (!isFrame(echo)) {
                strayBytes = strayBytes || echo.anyByte;
                continue;
            }
            // Only the first echo is timed and reported; an attempt repeated after it adds its
            // time to the Answer step.
            if (!m_report.echoDelay) {
                m_report.echoDelay = echo.firstByte - sent;
                // Unlike ZaprosTH, this compares the echo with the request, but a differing one
                // still lets the run go on to the answer.
                m_report.echoGarbled = echo.read.data != request;
                finish(CheckStep::Echo, m_report.echoGarbled || *m_report.echoDelay > kEchoExpected
                                            ? StepResult::Warning
                                            : StepResult::Passed);
            }
            const Clock::TimePoint echoEnd = m_clock.now();
            const TimedFrame answer = readTimedFrame(m_exchange);
            if (!isFrame(answer))
                continue;
            m_report.answerDelay = answer.firstByte - echoEnd;
            m_report.startAnswer = answer.read.data;
            // Any other answer, such as a negative response, stays in startAnswer and is followed
            // by the second attempt if one is left.
            if (isPositive(answer.read.data, kwp::kStartCommunication))
                break;
        }

        if (!m_report.echoDelay) {
            // No attempt brought a frame, so echoGarbled now tells whether any bytes came at all.
            m_report.echoGarbled = strayBytes;
            finish(CheckStep::Echo, StepResult::Failed);
            return false;
        }
        if (!isPositive(m_report.startAnswer, kwp::kStartCommunication)) {
            m_report.verdict = CheckVerdict::UnitSilent;
            finish(CheckStep::Answer, StepResult::Failed);
            return false;
        }
        m_report.verdict = CheckVerdict::UnitAnswered;
        finish(CheckStep::Answer, StepResult::Passed);
        return true;
    }

    // One attempt only, and the verdict stays UnitAnswered whatever comes back. BreackCom waits
    // the request gap here instead of sending the wake-up.
    void stop()
    {
        const Bytes request{kwp::kStopCommunication};
        m_exchange.port().purge();
        m_exchange.BreackCom(request);
        m_exchange.SendBlockECU(request);
        const TimedFrame echo = readTimedFrame(m_exchange);
        if (isFrame(echo)) {
            const Clock::TimePoint echoEnd = m_clock.now();
            const TimedFrame answer = readTimedFrame(m_exchange);
            if (isFrame(answer)) {
                m_report.stopAnswerDelay = answer.firstByte - echoEnd;
                m_report.stopAnswer = answer.read.data;
            }
        }
        finish(CheckStep::Stop, isPositive(m_report.stopAnswer, kwp::kStopCommunication)
                                    ? StepResult::Passed
                                    : StepResult::Warning);
    }

    KwpExchange& m_exchange;
    Clock& m_clock;
    const AdapterCheckOptions& m_options;
    const std::function<void(const AdapterCheckReport&)>& m_stepDone;
    AdapterCheckReport m_report;
    // Declared after m_clock and before m_stepStart, because members are initialised in this order
    // and each needs the one before.
    const Clock::TimePoint m_start;
    Clock::TimePoint m_stepStart;
};

} // namespace

// Null when the step was not recorded. The pointer leads into steps, so it is good only until that
// vector changes.
const CheckStepReport* AdapterCheckReport::step(CheckStep which) const
{
    for (const CheckStepReport& s : steps)
        if (s.step == which)
            return &s;
    return nullptr;
}

Bytes AdapterCheckReport::keyBytes() const
{
    if (startAnswer.size() < 3 || !isPositive(startAnswer, kwp::kStartCommunication))
        return {};
    return Bytes(startAnswer.begin() + 1, startAnswer.begin() + 3);
}

std::string defaultSysfsRoot()
{
#ifdef __linux__
    return "/sys";
#else
    return {};
#endif
}

AdapterCheckReport runAdapterCheck(KwpExchange& exchange, const AdapterCheckOptions& options,
                                   const std::function<void(const AdapterCheckReport&)>& stepDone)
{
    return CheckRun(exchange, options, stepDone).run();
}

} // namespace ketrel

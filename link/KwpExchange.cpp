/*
 * Carries a request over the K-line and brings back the reply's data bytes. ZaprosTH clears the
 * port, lets BreackCom prepare the line, writes the frame and then reads two frames, the echo
 * first and the reply second, because what is sent comes back on the line. Failures surface as an
 * empty result, through the events, or as SilentAbort, depending on how the frame read ended.
 */
#include "link/KwpExchange.h"

#include "link/FrameCodec.h"
#include "link/KwpServices.h"
#include "link/LinkTiming.h"
#include "platform/ErrorGuard.h"

namespace ketrel
{

namespace
{

constexpr int kAttempts = 2;

bool isSingleByte(const Bytes& bytes, std::uint8_t value)
{
    return bytes.size() == 1 && bytes[0] == value;
}

} // namespace

KwpExchange::KwpExchange(std::unique_ptr<SerialPort> port, Clock& clock, Events events)
    : ComPort(std::move(port)), m_clock(clock), m_events(std::move(events))
{
}

void KwpExchange::lost()
{
    if (m_events.linkLost)
        m_events.linkLost();
}

void KwpExchange::SendBlockECU(const Bytes& data)
{
    const Bytes frame = encodeFrame(data);
    if (frame.empty() || !ComPort->isOpen())
        return;
    ComPort->write(frame);
}

Bytes KwpExchange::RecieveBlockECU()
{
    SerialPort& port = *ComPort;
    const FrameRead frame =
        readFrame([&port](std::size_t count) { return port.isOpen() ? port.read(count) : Bytes{}; },
                  [this](std::chrono::milliseconds pause) { m_clock.sleepFor(pause); });

    switch (frame.outcome) {
    case FrameOutcome::Frame:
        return frame.data;
    case FrameOutcome::NoChecksum:
        return {};
    case FrameOutcome::NoFormatByte:
        lost();
        return {};
    case FrameOutcome::HeaderIncomplete:
        lost();
        // ZaprosTH does not catch this, so a broken header ends the exchange without a second
        // attempt and without closing the port.
        throw SilentAbort();
    case FrameOutcome::ChecksumError:
        lost();
        if (m_events.checksumError)
            m_events.checksumError();
        return {};
    }
    return {};
}

void KwpExchange::Delay(std::chrono::milliseconds time)
{
    // Busy-waits to a deadline, because a sleep may overrun the wake-up's pulse lengths.
    m_clock.spinUntil(m_clock.now() + time);
}

void KwpExchange::BreackCom(const Bytes& request)
{
    SerialPort& port = *ComPort;
    if (!port.isOpen())
        return;

    if (isSingleByte(request, kwp::kStartCommunication)) {
        m_clock.sleepFor(timing::kWakeIdle);
        // The adapter reports the break as a received 0x00, which would be taken for a frame byte.
        if (!port.discardNull())
            port.setDiscardNull(true);
        port.setBreak(true);
        Delay(timing::kWakeLow);
        port.setBreak(false);
        Delay(timing::kWakeHigh);
        return;
    }

    // The setting outlasts a request. It has to go off before other requests, whose frames may
    // carry 0x00 as data that must not be dropped.
    if (port.discardNull())
        port.setDiscardNull(false);
    m_clock.sleepFor(timing::kRequestGap);
}

Bytes KwpExchange::ZaprosTH(const Bytes& request)
{
    if (request.empty() || request.size() > kMaxFrameData)
        return {};

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ComPort->purge();
        BreackCom(request);
        SendBlockECU(request);
        m_clock.sleepFor(timing::kEchoPause);

        // Any valid frame counts as the echo; its content is not compared with the request.
        const Bytes echo = RecieveBlockECU();
        // A frame holding only 0x00 is treated like silence.
        if (echo.empty() || isSingleByte(echo, 0x00))
            continue;

        m_clock.sleepFor(timing::kReplyPause);
        Bytes reply = RecieveBlockECU();
        // Only the lone byte 0x7F fails; a full negative response is an answer the caller decodes.
        if (reply.empty() || isSingleByte(reply, kwp::kNegativeResponse) || isSingleByte(reply, 0x00))
            continue;
        return reply;
    }

    // With the port closed, SendBlockECU writes nothing until the port is opened again.
    lost();
    ComPort->close();
    return {};
}

} // namespace ketrel

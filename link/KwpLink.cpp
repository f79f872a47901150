#include "link/KwpLink.h"

#include "link/FrameCodec.h"
#include "link/KwpServices.h"
#include "link/LinkTiming.h"
#include "link/UiWait.h"
#include "platform/ErrorGuard.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <thread>

using ketrel::Bytes;

namespace
{

using ketrel::kwp::kNegativeResponse;
using ketrel::kwp::kStartCommunication;
constexpr int kAttempts = 2;

bool isSingleByte(const Bytes& bytes, std::uint8_t value)
{
    return bytes.size() == 1 && bytes[0] == value;
}

} // namespace

KwpLink::KwpLink(std::unique_ptr<ketrel::SerialPort> port)
    : ComPort(std::move(port)), m_uiContext(std::make_unique<QObject>())
{
}

KwpLink::~KwpLink() = default;

void KwpLink::ShowChecksumMessage() {}

void KwpLink::WaitRequestIdle() const
{
    ketrel::uiwait::waitWhile([this] { return !RequestIdle; });
}

void KwpLink::UpdateLinkState(std::uint8_t expectedFirstByte)
{
    const auto service = static_cast<std::uint8_t>(expectedFirstByte - ketrel::kwp::positiveResponse(0));
    LinkUp = ketrel::kwp::keepsLink(ketrel::kwp::parseResponse(LastResponse, service).kind);
}

void KwpLink::updateLinkState(std::uint8_t service)
{
    UpdateLinkState(ketrel::kwp::positiveResponse(service));
}

Bytes KwpLink::request(const Bytes& request)
{
    LastResponse = ZaprosECU(request);
    return LastResponse;
}

Bytes KwpLink::receiveFrameAfter(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
    LastResponse = RecieveBlockECU();
    return LastResponse;
}

void KwpLink::SendBlockECU(const Bytes& data)
{
    const Bytes frame = ketrel::encodeFrame(data);
    if (frame.empty() || !ComPort->isOpen())
        return;
    ComPort->write(frame);
}

Bytes KwpLink::RecieveBlockECU()
{
    ketrel::SerialPort& port = *ComPort;
    const ketrel::FrameRead frame =
        ketrel::readFrame([&port](std::size_t count) { return port.isOpen() ? port.read(count) : Bytes{}; },
                          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });

    switch (frame.outcome) {
    case ketrel::FrameOutcome::Frame:
        return frame.data;
    case ketrel::FrameOutcome::NoChecksum:
        return {};
    case ketrel::FrameOutcome::NoFormatByte:
        StreamOn = false;
        LinkUp = false;
        return {};
    case ketrel::FrameOutcome::HeaderIncomplete:
        StreamOn = false;
        LinkUp = false;
        throw ketrel::SilentAbort();
    case ketrel::FrameOutcome::ChecksumError:
        StreamOn = false;
        LinkUp = false;
        raiseChecksumMessage();
        return {};
    }
    return {};
}

void KwpLink::raiseChecksumMessage()
{
    if (QThread::currentThread() == m_uiContext->thread()) {
        ShowChecksumMessage();
        return;
    }
    // Carried out by the UI thread's wait in ZaprosECU; the worker resumes once the box is closed.
    QMetaObject::invokeMethod(
        m_uiContext.get(), [this] { ShowChecksumMessage(); }, Qt::BlockingQueuedConnection);
}

void KwpLink::Delay(std::chrono::milliseconds time)
{
    // Busy-waits: a sleep overshoots by a scheduler tick, more than the wake-up pulse tolerates.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) <
           time) {
    }
}

void KwpLink::BreackCom(const Bytes& request)
{
    ketrel::SerialPort& port = *ComPort;
    if (!port.isOpen())
        return;

    if (isSingleByte(request, kStartCommunication)) {
        std::this_thread::sleep_for(ketrel::timing::kWakeIdle);
        // The adapter reports the break as a received 0x00, which would be taken for a frame byte.
        if (!port.discardNull())
            port.setDiscardNull(true);
        port.setBreak(true);
        Delay(ketrel::timing::kWakeLow);
        port.setBreak(false);
        Delay(ketrel::timing::kWakeHigh);
        return;
    }

    if (port.discardNull())
        port.setDiscardNull(false);
    std::this_thread::sleep_for(ketrel::timing::kRequestGap);
}

Bytes KwpLink::ZaprosTH(const Bytes& request)
{
    if (request.empty() || request.size() > ketrel::kMaxFrameData)
        return {};

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ComPort->purge();
        BreackCom(request);
        SendBlockECU(request);
        std::this_thread::sleep_for(ketrel::timing::kEchoPause);

        // Any valid frame counts as the echo; its content is not compared with the request.
        const Bytes echo = RecieveBlockECU();
        if (echo.empty() || isSingleByte(echo, 0x00))
            continue;

        std::this_thread::sleep_for(ketrel::timing::kReplyPause);
        Bytes reply = RecieveBlockECU();
        // Only the lone byte 0x7F fails; a full negative response is an answer the caller decodes.
        if (reply.empty() || isSingleByte(reply, kNegativeResponse) || isSingleByte(reply, 0x00))
            continue;
        return reply;
    }

    StreamOn = false;
    LinkUp = false;
    ComPort->close();
    return {};
}

Bytes KwpLink::ZaprosECU(const Bytes& request)
{
    if (!LinkUp)
        return {};
    if (request.empty() || !ComPort->isOpen() || !RequestIdle)
        return {};

    RequestIdle = false;
    Bytes response = ketrel::uiwait::runOffUiThread([this, request] { return ZaprosTH(request); });
    RequestIdle = true;
    return response;
}

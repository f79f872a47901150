#pragma once

#include "link/Session.h"
#include "platform/Bytes.h"
#include "platform/SerialPort.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class QObject;

namespace ketrel
{

// The box shown when a frame's checksum fails: three lines, CR LF between them (UTF-8).
inline constexpr const char* kChecksumMessage =
    "Ошибка Контрольной суммы!\r\nАдаптер К-линии не может выполять все функции..\r\nСвязь потеряна!";

} // namespace ketrel

// The K-line link of the main window: the shared link state, the port, the frame codec and the
// request exchange. TMineForm derives from it; the tests and other front ends use it without a window.
// Construct it on the UI thread: the checksum message is delivered to the thread it was built on.
class KwpLink : public ketrel::Session
{
public:
    explicit KwpLink(std::unique_ptr<ketrel::SerialPort> port);
    ~KwpLink() override;
    KwpLink(const KwpLink&) = delete;
    KwpLink& operator=(const KwpLink&) = delete;

    // Written by the worker thread as well as by the UI thread.
    std::atomic<bool> LinkUp{false};
    std::atomic<bool> StreamOn{false};
    // UI thread only.
    bool RequestIdle = true;
    ketrel::Bytes LastResponse;

    const std::unique_ptr<ketrel::SerialPort> ComPort;

    // UI thread only: one exchange on a worker thread. Timer events and the worker's checksum
    // message are handled meanwhile; user input stays queued until the exchange has ended.
    ketrel::Bytes ZaprosECU(const ketrel::Bytes& request);
    // LinkUp follows LastResponse by kwp::keepsLink, for the request whose positive answer begins
    // with this byte.
    void UpdateLinkState(std::uint8_t expectedFirstByte);
    // Between the requests of one operation: pending messages once, then on while a request is in
    // progress. Sleeps on the event queue; the user may act meanwhile.
    void WaitRequestIdle() const;

    void SendBlockECU(const ketrel::Bytes& data);
    // Throws ketrel::SilentAbort when a frame header breaks off; lets SerialIoError through.
    ketrel::Bytes RecieveBlockECU();
    // Worker thread: the exchange with its second attempt. Throws as RecieveBlockECU does.
    ketrel::Bytes ZaprosTH(const ketrel::Bytes& request);
    void BreackCom(const ketrel::Bytes& request);
    static void Delay(std::chrono::milliseconds time);

    // The session seam, on the UI thread; the answers are kept in LastResponse.
    ketrel::Bytes request(const ketrel::Bytes& request) override;
    ketrel::Bytes receiveFrameAfter(std::chrono::milliseconds pause) override;
    void waitForIdle() override { WaitRequestIdle(); }
    bool linkUp() const override { return LinkUp; }
    bool portOpen() const override { return ComPort->isOpen(); }
    bool requestIdle() const override { return RequestIdle; }
    void updateLinkState(std::uint8_t service) override;
    void setStreamOn(bool on) override { StreamOn = on; }

protected:
    // The checksum message, always on the UI thread; the worker waits until it is closed.
    virtual void ShowChecksumMessage();

private:
    void raiseChecksumMessage();

    // Lives on the UI thread, so that a blocking queued call from the worker lands there.
    std::unique_ptr<QObject> m_uiContext;
};

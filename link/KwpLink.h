#pragma once

#include "link/KwpExchange.h"
#include "link/Session.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

class QObject;

namespace ketrel
{

// The box shown when a frame's checksum fails: three lines, CR LF between them (UTF-8).
inline constexpr const char* kChecksumMessage =
    "Ошибка Контрольной суммы!\r\nАдаптер К-линии не может выполять все функции..\r\nСвязь потеряна!";

} // namespace ketrel

struct KwpLinkProbe;

// The K-line link of the main window: the link state, and the exchange on its port, run on a
// worker. TMineForm derives from it; the tests and other front ends use it without a window, and
// every front end changes the state only through the session and the link procedures.
// Construct it on the UI thread: the checksum message is delivered to the thread it was built on.
class KwpLink : public ketrel::Session
{
public:
    explicit KwpLink(std::unique_ptr<ketrel::SerialPort> port, ketrel::Clock& clock = ketrel::realClock());
    ~KwpLink() override;
    KwpLink(const KwpLink&) = delete;
    KwpLink& operator=(const KwpLink&) = delete;

    // UI thread only: one exchange on a worker thread. Timer events and the worker's checksum
    // message are handled meanwhile; user input stays queued until the exchange has ended.
    ketrel::Bytes ZaprosECU(const ketrel::Bytes& request);
    // Between the requests of one operation: pending messages once, then on while a request is in
    // progress. Sleeps on the event queue; the user may act meanwhile.
    void WaitRequestIdle() const;

    // The session seam, on the UI thread; the answers are kept as the last response.
    ketrel::Bytes request(const ketrel::Bytes& request) override;
    ketrel::Bytes receiveFrameAfter(std::chrono::milliseconds pause) override;
    void waitForIdle() override { WaitRequestIdle(); }
    bool linkUp() const override { return LinkUp; }
    void setLinkUp(bool up) override { LinkUp = up; }
    bool portOpen() const override { return m_exchange.port().isOpen(); }
    void openPort() override;
    void closePort() override;
    bool requestIdle() const override { return RequestIdle; }
    void updateLinkState(std::uint8_t service) override;
    bool streamOn() const override { return StreamOn; }
    void setStreamOn(bool on) override { StreamOn = on; }
    const ketrel::Bytes& lastResponse() const override { return LastResponse; }

protected:
    // The checksum message, always on the UI thread; the worker waits until it is closed.
    virtual void ShowChecksumMessage();

    // For the window's own use of the port: its settings and lamps.
    ketrel::SerialPort& port() { return m_exchange.port(); }
    // For a procedure that must hold the stream off for a while (service/Adjustment.h).
    std::atomic<bool>& streamOnFlag() { return StreamOn; }
    // A handler's own view of the last answer: the record read keeps only the record's data.
    void keepResponse(ketrel::Bytes response) { LastResponse = std::move(response); }
    // The state at the window's start: no request in progress, the link down.
    void resetLinkState();

private:
    friend struct KwpLinkProbe;

    void raiseChecksumMessage();

    // Written by the worker thread as well as by the UI thread.
    std::atomic<bool> LinkUp{false};
    std::atomic<bool> StreamOn{false};
    // UI thread only.
    bool RequestIdle = true;
    ketrel::Bytes LastResponse;

    ketrel::KwpExchange m_exchange;
    // Lives on the UI thread, so that a blocking queued call from the worker lands there.
    std::unique_ptr<QObject> m_uiContext;
};

/*
 * Keeps the link state and runs request exchanges on a worker while the UI thread waits. request()
 * goes through ZaprosECU to KwpExchange and stores the result as LastResponse, from which
 * updateLinkState then decides whether the link still stands. The exchange's events come back here
 * to drop the flags or show the checksum message.
 */
#include "link/KwpLink.h"

#include "link/KwpServices.h"
#include "link/UiWait.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

using ketrel::Bytes;

KwpLink::KwpLink(std::unique_ptr<ketrel::SerialPort> port, ketrel::Clock& clock)
    : m_exchange(std::move(port), clock,
                 {[this] {
                      StreamOn = false;
                      LinkUp = false;
                  },
                  [this] { raiseChecksumMessage(); }}),
      m_uiContext(std::make_unique<QObject>())
{
}

KwpLink::~KwpLink() = default;

void KwpLink::ShowChecksumMessage() {}

void KwpLink::WaitRequestIdle() const
{
    ketrel::uiwait::waitWhile([this] { return !RequestIdle; });
}

void KwpLink::resetLinkState()
{
    RequestIdle = true;
    LinkUp = false;
}

void KwpLink::openPort()
{
    m_exchange.port().open();
}

void KwpLink::closePort()
{
    m_exchange.port().close();
}

void KwpLink::updateLinkState(std::uint8_t service)
{
    LinkUp = ketrel::kwp::keepsLink(ketrel::kwp::parseResponse(LastResponse, service).kind);
}

Bytes KwpLink::request(const Bytes& request)
{
    LastResponse = ZaprosECU(request);
    return LastResponse;
}

Bytes KwpLink::receiveFrameAfter(std::chrono::milliseconds pause)
{
    m_exchange.clock().sleepFor(pause);
    LastResponse = m_exchange.RecieveBlockECU();
    return LastResponse;
}

void KwpLink::raiseChecksumMessage()
{
    // A blocking queued call to the current thread would deadlock.
    if (QThread::currentThread() == m_uiContext->thread()) {
        ShowChecksumMessage();
        return;
    }
    // Carried out by the UI thread's wait in ZaprosECU; the worker resumes once the box is closed.
    QMetaObject::invokeMethod(
        m_uiContext.get(), [this] { ShowChecksumMessage(); }, Qt::BlockingQueuedConnection);
}

Bytes KwpLink::ZaprosECU(const Bytes& request)
{
    // LinkUp has to be true before the first request too. request() stores the empty result of a
    // refusal over the last answer.
    if (!LinkUp)
        return {};
    if (request.empty() || !m_exchange.port().isOpen() || !RequestIdle)
        return {};

    // Timer events run during the wait; one that calls ZaprosECU gets an empty result, not a
    // second exchange.
    RequestIdle = false;
    Bytes response = ketrel::uiwait::runOffUiThread([this, request] { return m_exchange.ZaprosTH(request); });
    RequestIdle = true;
    return response;
}

/*
 * Carries out the command line's ECU operations directly on one KwpLink, whose port, link, stream
 * and idle flags decide what may be sent. connect opens the port, starts communication and defines
 * the stream records. After that, requests go out only while the link is up, the port is open and
 * no other request is in flight. Each exchange leaves its answer in LastResponse, from which the
 * link state or the result is taken. Keep-alive and the check for a lost link run only when
 * called.
 */
#include "cli/Session.h"

#include "link/KwpServices.h"
#include "livedata/Decoding.h"
#include "livedata/RecordDefinitions.h"

#include <thread>

namespace ketrel::cli {

namespace {

using kwp::kStartCommunication;
using kwp::kStopCommunication;
using kwp::kTesterPresent;

} // namespace

// Differs from KwpLink only in passing the checksum message to the notice, as one line, or
// dropping it when there is no notice.
class Session::Link : public KwpLink {
public:
    Link(std::unique_ptr<SerialPort> port, Notice notice) : KwpLink(std::move(port)), m_notice(std::move(notice)) {}

protected:
    void ShowChecksumMessage() override
    {
        if (m_notice)
            m_notice(QString::fromUtf8(kChecksumMessage).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    }

private:
    Notice m_notice;
};

Session::Session(std::unique_ptr<SerialPort> port, TroubleCodeVariant protocol, Notice notice)
    : m_link(std::make_unique<Link>(std::move(port), std::move(notice))), m_protocol(protocol)
{
}

Session::~Session()
{
    // An open session is ended properly first, so destroying it can wait for a request in flight
    // and send the stop request.
    disconnect();
    if (m_link->ComPort->isOpen())
        m_link->ComPort->close();
}

bool Session::connect()
{
    KwpLink& link = *m_link;
    // A port that is already open is used as it is.
    if (!link.ComPort->isOpen())
        link.ComPort->open();
    // The link counts as up before the unit has answered; UpdateLinkState below settles it from
    // the answer.
    link.LinkUp = true;
    link.WaitRequestIdle();

    link.LastResponse = link.ZaprosECU({kStartCommunication});
    link.UpdateLinkState(kwp::positiveResponse(kStartCommunication));
    // A failed start empties the stored answer, so the key bytes of an earlier connection are not
    // shown for this one.
    m_startResponse = link.LinkUp ? link.LastResponse : Bytes{};
    if (!link.LinkUp && link.ComPort->isOpen())
        link.ComPort->close();

    // Obd full reads the ECU's own record layouts as they are.
    if (m_protocol != TroubleCodeVariant::ObdFull && link.ComPort->isOpen() && link.RequestIdle) {
        link.LastResponse = link.ZaprosECU(StreamDefinition1());
        // The second definition is sent only if the port is still open after the first, and only
        // once the link is idle again. Neither answer is examined here.
        if (link.ComPort->isOpen()) {
            link.WaitRequestIdle();
            link.LastResponse = link.ZaprosECU(StreamDefinition2());
        }
    }
    // If the link was lost along the way, this closes the port and turns the stream off, so a
    // false result never leaves the port open.
    dropIfLost();
    return link.LinkUp;
}

void Session::disconnect()
{
    KwpLink& link = *m_link;
    // With the port closed there is nothing to stop, so a second call, such as the destructor's
    // after an explicit disconnect, does nothing.
    if (!link.ComPort->isOpen())
        return;
    link.StreamOn = false;
    if (link.LinkUp) {
        // A request in flight has to finish before the stop request can go out.
        link.WaitRequestIdle();
        link.LastResponse = link.ZaprosECU({kStopCommunication});
        // The answer is never examined: the link is down whatever the ECU says.
        link.LinkUp = false;
    }
    if (link.ComPort->isOpen())
        link.ComPort->close();
}

void Session::keepAlive()
{
    KwpLink& link = *m_link;
    // A skipped tick is not made up: the next try is a whole interval later.
    if (!link.ComPort->isOpen() || !link.LinkUp || link.StreamOn || !link.RequestIdle)
        return;
    link.LastResponse = link.ZaprosECU({kTesterPresent});
    link.UpdateLinkState(kwp::positiveResponse(kTesterPresent));
}

void Session::dropIfLost()
{
    KwpLink& link = *m_link;
    // While the link is up this changes nothing, so it can be called at any interval.
    if (link.LinkUp)
        return;
    link.StreamOn = false;
    if (link.ComPort->isOpen())
        link.ComPort->close();
}

bool Session::linkUp() const
{
    return m_link->LinkUp;
}

bool Session::portOpen() const
{
    return m_link->ComPort->isOpen();
}

void Session::setStreamOn(bool on)
{
    m_link->StreamOn = on;
}

Bytes Session::request(const Bytes& data)
{
    KwpLink& link = *m_link;
    // Unlike connect and disconnect, this does not wait for a busy link but gives up at once. The
    // caller gets the same empty result as for a failed request, and LastResponse keeps its
    // earlier content.
    if (!link.LinkUp || !link.ComPort->isOpen() || !link.RequestIdle)
        return {};
    link.LastResponse = link.ZaprosECU(data);
    return link.LastResponse;
}

Bytes Session::readTroubleCodes()
{
    return request(troubleCodeReadRequest(m_protocol));
}

void Session::clearTroubleCodes()
{
    // The answer to the clear is not examined: the read that follows shows what the unit still holds.
    request(troubleCodeClearRequest(m_protocol));
}

bool Session::readRecord(std::uint8_t localId, int set, const ParameterTable& table, std::vector<QString>& values)
{
    KwpLink& link = *m_link;
    if (!link.ComPort->isOpen() || !link.LinkUp || !link.RequestIdle)
        return false;
    link.LastResponse = link.ZaprosECU({kReadDataByLocalIdentifier, localId});
    // Stricter than UpdateLinkState: a negative answer also takes the link down.
    link.LinkUp = isPositiveRecordResponse(link.LastResponse);
    // On failure values is left as it was, so the caller must check the result before using it.
    if (!link.LinkUp)
        return false;
    decodeRecord(table, set, recordDataOf(link.LastResponse), QLatin1Char('.'), values);
    return true;
}

void Session::identify(const IdentificationSequence& sequence,
                       const std::function<void(const char* field, const QString& text)>& show)
{
    KwpLink& link = *m_link;
    if (!link.LinkUp || !link.ComPort->isOpen() || !link.RequestIdle)
        return;
    IdentificationHost host;
    // Idleness is left out here, unlike in the check above, because the sequence has waitForIdle
    // for that.
    host.linkReady = [&link] { return link.LinkUp && link.ComPort->isOpen(); };
    host.waitForIdle = [&link] { link.WaitRequestIdle(); };
    host.request = [&link](const Bytes& request) {
        link.LastResponse = link.ZaprosECU(request);
        return link.LastResponse;
    };
    host.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    // Takes a further frame without sending a request, and stores it in LastResponse just as a
    // request's answer is stored.
    host.receiveFrame = [&link] {
        link.LastResponse = link.RecieveBlockECU();
        return link.LastResponse;
    };
    host.updateLinkState = [&link](std::uint8_t positive) { link.UpdateLinkState(positive); };
    host.show = show;
    host.setStreamOn = [&link](bool on) { link.StreamOn = on; };
    runIdentificationSequence(sequence, host);
}

} // namespace ketrel::cli

#include "cli/Connection.h"

#include "link/KwpLink.h"
#include "link/KwpServices.h"
#include "livedata/Decoding.h"
#include "livedata/RecordDefinitions.h"

namespace ketrel::cli
{

namespace
{

using kwp::kStartCommunication;
using kwp::kStopCommunication;
using kwp::kTesterPresent;

} // namespace

class Connection::Link : public KwpLink
{
public:
    Link(std::unique_ptr<SerialPort> port, Notice notice)
        : KwpLink(std::move(port)), m_notice(std::move(notice))
    {
    }

protected:
    void ShowChecksumMessage() override
    {
        if (m_notice)
            m_notice(
                QString::fromUtf8(kChecksumMessage).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    }

private:
    Notice m_notice;
};

Connection::Connection(std::unique_ptr<SerialPort> port, TroubleCodeVariant protocol, Notice notice)
    : m_link(std::make_unique<Link>(std::move(port), std::move(notice))), m_protocol(protocol)
{
}

Connection::~Connection()
{
    disconnect();
    if (m_link->portOpen())
        m_link->ComPort->close();
}

Session& Connection::session()
{
    return *m_link;
}

bool Connection::connect()
{
    KwpLink& link = *m_link;
    if (!link.portOpen())
        link.ComPort->open();
    // The exchange refuses to send while the link is down.
    link.LinkUp = true;
    link.waitForIdle();

    const Bytes answer = link.request({kStartCommunication});
    link.updateLinkState(kStartCommunication);
    m_startResponse = link.linkUp() ? answer : Bytes{};
    if (!link.linkUp() && link.portOpen())
        link.ComPort->close();

    // Obd full reads the ECU's own record layouts as they are.
    if (m_protocol != TroubleCodeVariant::ObdFull)
        putRecordDefinitions(link, RecordLayouts::Stream);
    dropIfLost();
    return link.linkUp();
}

void Connection::disconnect()
{
    KwpLink& link = *m_link;
    if (!link.portOpen())
        return;
    link.setStreamOn(false);
    if (link.linkUp()) {
        link.waitForIdle();
        link.request({kStopCommunication});
        // The answer is never examined: the link is down whatever the ECU says.
        link.LinkUp = false;
    }
    if (link.portOpen())
        link.ComPort->close();
}

void Connection::keepAlive()
{
    KwpLink& link = *m_link;
    // A skipped tick is not made up: the next try is a whole interval later.
    if (!link.portOpen() || !link.linkUp() || link.StreamOn || !link.requestIdle())
        return;
    link.request({kTesterPresent});
    link.updateLinkState(kTesterPresent);
}

void Connection::dropIfLost()
{
    KwpLink& link = *m_link;
    if (link.linkUp())
        return;
    link.setStreamOn(false);
    if (link.portOpen())
        link.ComPort->close();
}

bool Connection::linkUp() const
{
    return m_link->linkUp();
}

void Connection::setStreamOn(bool on)
{
    m_link->setStreamOn(on);
}

Bytes Connection::readTroubleCodes()
{
    return m_link->request(troubleCodeReadRequest(m_protocol));
}

void Connection::clearTroubleCodes()
{
    // The answer to the clear is not examined: the read that follows shows what the unit still holds.
    m_link->request(troubleCodeClearRequest(m_protocol));
}

bool Connection::readRecord(std::uint8_t localId, int set, const ParameterTable& table,
                            ParamValueTexts& values)
{
    KwpLink& link = *m_link;
    if (!link.portOpen() || !link.linkUp() || !link.requestIdle())
        return false;
    const Bytes answer = link.request({kwp::kReadDataByLocalIdentifier, localId});
    // Stricter than the link rule of the other requests: a negative answer also takes the link down.
    link.LinkUp = isPositiveRecordResponse(answer);
    // A row shows only records that came: the window decodes a refusal too, but keeps no row of it.
    if (!link.linkUp())
        return false;
    decodeRecord(table, set, recordDataOf(answer), QLatin1Char('.'), values);
    return true;
}

void Connection::identify(const IdentificationSequence& sequence, const ShowIdentification& show)
{
    KwpLink& link = *m_link;
    if (!link.linkUp() || !link.portOpen() || !link.requestIdle())
        return;
    runIdentificationSequence(sequence, link, show);
}

} // namespace ketrel::cli

/*
 * Runs one ECU link for the command line by passing each operation to the link procedures,
 * together with the protocol chosen at construction. The protocol decides which trouble-code
 * requests are sent and whether connect also defines records. After connect, reads, clears and
 * identification all go through the same owned link. Keep-alive and the check for a lost link
 * happen only when the caller asks for them.
 */
#include "cli/Connection.h"

#include "link/KwpLink.h"
#include "link/LinkProcedures.h"
#include "livedata/Decoding.h"
#include "livedata/LiveCsv.h"
#include "livedata/RecordDefinitions.h"

namespace ketrel::cli
{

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
        // Without a notice the message is dropped, since calling an empty std::function throws.
        // Line breaks become spaces so that the text fits on one line.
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
    // The link is taken down before its port is released, because the stop request still needs the
    // port.
    disconnect();
    releasePort(*m_link);
}

Session& Connection::session()
{
    return *m_link;
}

bool Connection::connect()
{
    ConnectSteps steps;
    // An attempt that does not bring the link up stores an empty answer, so key bytes from an
    // earlier connection do not linger.
    steps.started = [this](const Bytes& answer) { m_startResponse = m_link->linkUp() ? answer : Bytes{}; };
    // Obd full reads the ECU's own record layouts as they are.
    if (m_protocol != TroubleCodeVariant::ObdFull)
        steps.defineRecords = [](Session& session) { putRecordDefinitions(session, RecordLayouts::Stream); };
    steps.superviseAfter = true;
    return connectLink(*m_link, steps);
}

void Connection::disconnect()
{
    disconnectLink(*m_link);
}

void Connection::keepAlive()
{
    keepAliveTick(*m_link);
}

void Connection::dropIfLost()
{
    superviseLink(*m_link);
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
    const Bytes answer = ketrel::readRecord(*m_link, localId);
    return takeRecordForRow(table, set, answer, m_link->linkUp(), values);
}

void Connection::identify(const IdentificationSequence& sequence, const ShowIdentification& show)
{
    // Without a link, with a closed port or with a request in flight, nothing is sent and show is
    // not called.
    if (!m_link->linkUp() || !m_link->portOpen() || !m_link->requestIdle())
        return;
    runIdentificationSequence(sequence, *m_link, show);
}

} // namespace ketrel::cli

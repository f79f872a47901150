#pragma once

#include "diagnostics/Identification.h"
#include "diagnostics/TroubleCodes.h"
#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ketrel
{
class SerialPort;
class Session;
} // namespace ketrel

namespace ketrel::cli
{

// The command-line front end's link to the ECU: the program's KwpLink, driven by the link
// procedures the window uses too (link/LinkProcedures.h). The commands reach the ECU only through
// here.
class Connection
{
public:
    using Notice = std::function<void(const QString& text)>;

    // The checksum message, which the window shows in a box, goes to `notice`.
    Connection(std::unique_ptr<SerialPort> port, TroubleCodeVariant protocol, Notice notice);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the port (SerialOpenError passes through), StartCommunication with the wake-up, and the
    // stream record definitions unless the protocol is Obd full. True when the link came up;
    // otherwise the port is closed again.
    bool connect();
    // StopCommunication while the link is up, then the port is closed.
    void disconnect();
    // TesterPresent unless streaming or a request is in flight.
    void keepAlive();
    // The supervision of a lost link: the port is closed and the stream is off.
    void dropIfLost();

    bool linkUp() const;
    void setStreamOn(bool on);
    // The answer to the last StartCommunication that brought the link up; the window shows its
    // bytes 2 and 3 as the protocol's key bytes.
    const Bytes& startResponse() const { return m_startResponse; }

    // The trouble-code read and clear of the chosen protocol; the read's answer, empty when it failed.
    Bytes readTroubleCodes();
    void clearTroubleCodes();

    // Reads record `localId`, takes the link down unless the answer is
    // positive, and decodes the entries of `set` into values with `.` as the decimal separator. True
    // when the answer was positive.
    bool readRecord(std::uint8_t localId, int set, const ParameterTable& table, ParamValueTexts& values);

    // One identification sequence as the window runs it. SilentAbort passes through.
    void identify(const IdentificationSequence& sequence, const ShowIdentification& show);

    Session& session();

private:
    class Link;
    std::unique_ptr<Link> m_link;
    TroubleCodeVariant m_protocol;
    Bytes m_startResponse;
};

} // namespace ketrel::cli

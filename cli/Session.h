#pragma once

#include "diagnostics/Identification.h"
#include "diagnostics/TroubleCodes.h"
#include "link/KwpLink.h"
#include "livedata/ParameterFile.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ketrel::cli {

// The command-line front end's one way to the ECU: the program's link with the window's rules for
// connecting, keeping the link alive, taking it down and reading the stream records, without widgets.
// Everything of the link that the commands use passes through here.
class Session {
public:
    using Notice = std::function<void(const QString& text)>;

    // The checksum message, which the window shows in a box, goes to `notice`.
    Session(std::unique_ptr<SerialPort> port, TroubleCodeVariant protocol, Notice notice);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The window's connect: opens the port (SerialOpenError passes through), StartCommunication with
    // the wake-up, and the stream record definitions unless the protocol is Obd full. True when the
    // link came up; on false the port is closed again.
    bool connect();
    // The window's disconnect: StopCommunication while the link is up, then the port is closed.
    void disconnect();
    // The window's keep-alive tick: TesterPresent unless streaming or a request is in flight.
    void keepAlive();
    // The window's supervision of a lost link: the port is closed and the stream is off.
    void dropIfLost();

    bool linkUp() const;
    bool portOpen() const;
    void setStreamOn(bool on);
    // The answer to the last StartCommunication, whose bytes 2 and 3 the window shows as key bytes.
    const Bytes& startResponse() const { return m_startResponse; }

    // One request; empty when it failed or the link is down.
    Bytes request(const Bytes& data);

    // The read and the clear of the trouble codes as the window sends them for the chosen protocol.
    Bytes readTroubleCodes();
    void clearTroubleCodes();

    // The window's record reader: reads record `localId`, takes the link down unless the answer is
    // positive, and decodes the entries of `set` into values (entry i at values[i - 1]) with `.`
    // as the decimal separator. True when the answer was positive.
    bool readRecord(std::uint8_t localId, int set, const ParameterTable& table, std::vector<QString>& values);

    // Runs one identification sequence; each answer goes to `show` by the window's field name.
    // SilentAbort passes through, as it ends the window's handler.
    void identify(const IdentificationSequence& sequence,
                  const std::function<void(const char* field, const QString& text)>& show);

private:
    class Link;
    std::unique_ptr<Link> m_link;
    TroubleCodeVariant m_protocol;
    Bytes m_startResponse;
};

} // namespace ketrel::cli

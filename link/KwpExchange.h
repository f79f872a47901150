#pragma once

#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ketrel
{

// One request on the K-line and the frames around it: the wake-up or the request gap, the frame,
// the echo and the reply, with a second attempt. Owns the port and runs on the given clock; knows
// nothing of threads or of the link state, which it reports through its events.
class KwpExchange
{
public:
    struct Events {
        // A frame read failed in a way that means the ECU is gone (any thread).
        std::function<void()> linkLost;
        // A frame's checksum failed, after linkLost; returns once the user has seen the message.
        std::function<void()> checksumError;
    };

    KwpExchange(std::unique_ptr<SerialPort> port, Clock& clock, Events events = {});

    SerialPort& port() { return *ComPort; }
    const SerialPort& port() const { return *ComPort; }
    Clock& clock() { return m_clock; }

    void SendBlockECU(const Bytes& data);
    // Throws SilentAbort when a frame header breaks off; lets SerialIoError through.
    Bytes RecieveBlockECU();
    // The exchange with its second attempt; after two failed ones the link is lost and the port
    // closed. Throws as RecieveBlockECU does.
    Bytes ZaprosTH(const Bytes& request);
    // What precedes a request on the line: the wake-up pulses for StartCommunication, the
    // inter-message gap for any other.
    void BreackCom(const Bytes& request);
    void Delay(std::chrono::milliseconds time);

private:
    void lost();

    const std::unique_ptr<SerialPort> ComPort;
    Clock& m_clock;
    Events m_events;
};

} // namespace ketrel

#pragma once

#include "platform/Bytes.h"

#include <chrono>
#include <cstdint>

namespace ketrel
{

// What a procedure needs of the link to the ECU, whichever front end drives it. KwpLink implements
// it; procedures take a Session& and never see a widget, a thread or the port.
class Session
{
public:
    virtual ~Session() = default;

    // One exchange with its second attempt. Empty when the link is down, the port is closed,
    // another request is in progress or nothing usable came; the answer is kept as the last one.
    virtual Bytes request(const Bytes& request) = 0;
    // For an answer that comes after a stray frame: a pause on this thread with nothing else served
    // (so no other request gets onto the line), then one more frame read without sending; kept as
    // the last answer. Empty when none came.
    virtual Bytes receiveFrameAfter(std::chrono::milliseconds pause) = 0;
    // Between the requests of one operation: until no request is in progress. Other events (timers,
    // the user on a window) are served meanwhile.
    virtual void waitForIdle() = 0;

    // The answer kept by the last request or frame read.
    virtual const Bytes& lastResponse() const = 0;

    virtual bool linkUp() const = 0;
    // Written by the link procedures (link/LinkProcedures.h), not by a front end.
    virtual void setLinkUp(bool up) = 0;
    virtual bool portOpen() const = 0;
    // SerialOpenError passes through.
    virtual void openPort() = 0;
    virtual void closePort() = 0;
    virtual bool requestIdle() const = 0;
    // The link stays up on the last answer when it answered `service` positively or negatively.
    virtual void updateLinkState(std::uint8_t service) = 0;
    // The data stream's reads; a procedure that needs the line to itself holds them off.
    virtual bool streamOn() const = 0;
    virtual void setStreamOn(bool on) = 0;
};

} // namespace ketrel

#pragma once

#include "link/Session.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <functional>

// The link's own procedures, the same for every front end: connect, disconnect, keep-alive,
// supervision and the stream's record read. A front end calls these and keeps only its display.
namespace ketrel
{

struct ConnectSteps {
    // Once the port is open, before the wake-up; the window stops its supervision here.
    std::function<void()> portOpened;
    // StartCommunication's answer, once the link state follows it and before the port is closed
    // after a failure.
    std::function<void(const Bytes& answer)> started;
    // The record definitions, run whether or not the link came up: a link that is down sends none.
    std::function<void(Session&)> defineRecords;
    // Supervises once at the end, so that a lost link leaves the port closed and the stream off
    // at once rather than at the next supervision tick.
    bool superviseAfter = false;
};

// Opens the port (SerialOpenError passes through), wakes the ECU and sends StartCommunication, then
// the record definitions. True when the link is up at the end; after a failed start the port is
// closed.
bool connectLink(Session& session, const ConnectSteps& steps = {});

// The stream stops; while the link is up, StopCommunication (whose answer is never examined: the
// link is down whatever the ECU says), then the port is closed. Before the request, events are
// served while a request is in progress and `keepWaiting` holds (always when empty).
void disconnectLink(Session& session, const std::function<bool()>& keepWaiting = {});

// TesterPresent unless the port is closed, the link down, the stream running or a request in flight.
// A skipped tick is not made up: the next try is a whole interval later.
void keepAliveTick(Session& session);

// The link's part of the supervision tick: a lost link stops the stream and closes the port, which
// may end a running exchange as a failed one. Gives the link state it acted on.
bool superviseLink(Session& session);

// The port closed if it is open, the link state left as it is.
void releasePort(Session& session);

// One stream record read: the answer, kept as the last one, or nothing when the port is closed, the
// link down or a request in flight. The link stays up on a positive answer only.
Bytes readRecord(Session& session, std::uint8_t localId);

} // namespace ketrel

/*
 * Takes the link from connect through keep-alive and record reads to disconnect. The state it
 * works on lives in the Session: port open, link up, stream on, request idle. Requests sent here
 * are followed by a fresh verdict on the link-up flag, and superviseLink turns a lowered flag into
 * a stopped stream and a closed port.
 */
#include "link/LinkProcedures.h"

#include "link/KwpServices.h"
#include "link/UiWait.h"

namespace ketrel
{

bool connectLink(Session& session, const ConnectSteps& steps)
{
    if (!session.portOpen())
        session.openPort();
    if (steps.portOpened)
        steps.portOpened();
    // The exchange refuses to send while the link is down.
    session.setLinkUp(true);
    session.waitForIdle();

    const Bytes answer = session.request({kwp::kStartCommunication});
    session.updateLinkState(kwp::kStartCommunication);
    if (steps.started)
        steps.started(answer);
    if (!session.linkUp() && session.portOpen())
        session.closePort();

    if (steps.defineRecords)
        steps.defineRecords(session);
    if (steps.superviseAfter)
        superviseLink(session);
    return session.linkUp();
}

void disconnectLink(Session& session, const std::function<bool()>& keepWaiting)
{
    if (!session.portOpen())
        return;
    // Off before the wait below, which serves events and could otherwise let stream reads go on.
    session.setStreamOn(false);
    if (session.linkUp()) {
        // When keepWaiting gives up early, a request may still be in progress; the link goes down
        // all the same.
        if (keepWaiting)
            uiwait::waitWhile([&] { return !session.requestIdle() && keepWaiting(); });
        else
            session.waitForIdle();
        session.request({kwp::kStopCommunication});
        session.setLinkUp(false);
    }
    releasePort(session);
}

void keepAliveTick(Session& session)
{
    if (!session.portOpen() || !session.linkUp() || session.streamOn() || !session.requestIdle())
        return;
    session.request({kwp::kTesterPresent});
    session.updateLinkState(kwp::kTesterPresent);
}

bool superviseLink(Session& session)
{
    const bool up = session.linkUp();
    if (!up) {
        session.setStreamOn(false);
        releasePort(session);
    }
    return up;
}

void releasePort(Session& session)
{
    if (session.portOpen())
        session.closePort();
}

Bytes readRecord(Session& session, std::uint8_t localId)
{
    // A read skipped here leaves the link state as it was.
    if (!session.portOpen() || !session.linkUp() || !session.requestIdle())
        return {};
    const Bytes answer = session.request({kwp::kReadDataByLocalIdentifier, localId});
    // Stricter than updateLinkState: a refusal drops the link here, as an empty answer does.
    session.setLinkUp(
        kwp::recordReadKeepsLink(kwp::parseResponse(answer, kwp::kReadDataByLocalIdentifier).kind));
    return answer;
}

} // namespace ketrel

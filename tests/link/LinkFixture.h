#pragma once

#include "link/KwpLink.h"
#include "platform/Clock.h"
#include "sim/SimPort.h"
#include "tests/support/LinkProbe.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace linktest
{

using TimePoint = ketrel::Clock::TimePoint;

// A link on the simulated adapter that counts checksum messages and notes where they ran.
class CountingLink : public KwpLink
{
public:
    CountingLink(std::shared_ptr<ketrel::sim::AdapterLineEcu> ecu, ketrel::Clock& clock)
        : KwpLink(std::make_unique<ketrel::sim::SimPort>(ecu, clock), clock), m_clock(clock)
    {
    }

    std::atomic<int> checksumMessages{0};
    std::atomic<int> messagesOffUiThread{0};
    // How long the user takes to close the box.
    std::chrono::milliseconds messageHold{0};
    TimePoint lastMessageClosed{};

protected:
    void ShowChecksumMessage() override
    {
        ++checksumMessages;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++messagesOffUiThread;
        m_clock.sleepFor(messageHold);
        lastMessageClosed = m_clock.now();
    }

private:
    ketrel::Clock& m_clock;
};

enum class Time { Virtual, Real };

// A link with an open port to an ECU that is in session, as after a successful connect. On virtual
// time unless the subject is the UI thread's real wait.
struct Bench {
    ketrel::VirtualClock virtualClock;
    ketrel::Clock& clock;
    std::shared_ptr<ketrel::sim::AdapterLineEcu> ecu = std::make_shared<ketrel::sim::AdapterLineEcu>();
    CountingLink link{ecu, clock};

    explicit Bench(bool inSession = true, Time time = Time::Virtual)
        : clock(time == Time::Real ? ketrel::realClock() : virtualClock)
    {
        link.openPort();
        if (inSession) {
            ecu->startSession(clock.now());
            link.setLinkUp(true);
        }
    }

    std::vector<ketrel::Bytes> frames() const { return ketrel::sim::frameBytesOf(ecu->lineRecord()); }
};

} // namespace linktest

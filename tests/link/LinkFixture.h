#pragma once

#include "link/KwpLink.h"
#include "platform/Clock.h"
#include "tests/support/SimLink.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace linktest
{

using TimePoint = ketrel::Clock::TimePoint;
using ketrel::test::Time;

// A link that counts checksum messages and notes where they ran.
class CountingLink : public KwpLink
{
public:
    CountingLink(std::unique_ptr<ketrel::SerialPort> port, ketrel::Clock& clock)
        : KwpLink(std::move(port), clock), m_clock(clock)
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

using Bench = ketrel::test::BasicSimLink<CountingLink>;

} // namespace linktest

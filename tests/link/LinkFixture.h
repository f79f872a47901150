#pragma once

#include "link/KwpLink.h"
#include "sim/SimPort.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace linktest
{

using Clock = std::chrono::steady_clock;

// A link on the simulated adapter that counts checksum messages and notes where they ran.
class CountingLink : public KwpLink
{
public:
    explicit CountingLink(std::shared_ptr<ketrel::sim::Ecu> ecu)
        : KwpLink(std::make_unique<ketrel::sim::SimPort>(ecu))
    {
    }

    std::atomic<int> checksumMessages{0};
    std::atomic<int> messagesOffUiThread{0};
    // How long the user takes to close the box.
    std::chrono::milliseconds messageHold{0};
    Clock::time_point lastMessageClosed{};

protected:
    void ShowChecksumMessage() override
    {
        ++checksumMessages;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++messagesOffUiThread;
        std::this_thread::sleep_for(messageHold);
        lastMessageClosed = Clock::now();
    }
};

// A link with an open port to an ECU that is in session, as after a successful connect.
struct Bench {
    std::shared_ptr<ketrel::sim::Ecu> ecu = std::make_shared<ketrel::sim::Ecu>();
    CountingLink link{ecu};

    explicit Bench(bool inSession = true)
    {
        link.ComPort->open();
        if (inSession) {
            ecu->startSession(Clock::now());
            link.LinkUp = true;
        }
    }

    std::vector<ketrel::Bytes> frames() const { return ketrel::sim::frameBytesOf(ecu->lineRecord()); }
};

} // namespace linktest

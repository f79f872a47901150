#pragma once

#include "platform/Bytes.h"

#include <QDeadlineTimer>
#include <QThread>

#include <mutex>

class KwpLink;

// The worker of one request: runs the exchange of its link on a thread of its own.
class ZaprosThread : public QThread
{
    Q_OBJECT
public:
    explicit ZaprosThread(KwpLink& link, QObject* parent = nullptr);
    ~ZaprosThread() override;

    ketrel::Bytes RequestText;
    ketrel::Bytes ResponseText;

    // QThread::wait, after which everything the worker did is ordered before the caller also for
    // ThreadSanitizer: an uninstrumented Qt orders it through a futex of its own, which it cannot see.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long time);

signals:
    // The worker's last act, once the response is in place; the thread itself ends just after.
    void exchangeEnded();

protected:
    void run() override;
    virtual void Execute();

private:
    KwpLink& m_link;
    // Held by the worker for its whole run.
    std::mutex m_running;
};

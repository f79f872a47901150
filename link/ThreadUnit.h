#pragma once

#include "platform/Bytes.h"

#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <mutex>

// The worker of one request: runs the job it is given on a thread of its own, at raised priority,
// and keeps its result. A job that throws gives an empty result.
class ZaprosThread : public QThread
{
    Q_OBJECT
public:
    using Job = std::function<ketrel::Bytes()>;

    explicit ZaprosThread(Job job, QObject* parent = nullptr);
    ~ZaprosThread() override;

    // Valid once wait() has returned true.
    const ketrel::Bytes& result() const { return m_result; }

    // QThread::wait, after which everything the worker did is ordered before the caller also for
    // ThreadSanitizer: an uninstrumented Qt orders it through a futex of its own, which it cannot see.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long time);

signals:
    // The worker's last act, once the result is in place; the thread itself ends just after.
    void exchangeEnded();

protected:
    void run() override;

private:
    // Names and raises the thread, then runs the job.
    void Execute();

    Job m_job;
    ketrel::Bytes m_result;
    // Held by the worker for its whole run.
    std::mutex m_running;
};

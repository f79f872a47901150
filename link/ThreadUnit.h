#pragma once

#include "platform/Bytes.h"

#include <QThread>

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

protected:
    void run() override;
    virtual void Execute();

private:
    KwpLink& m_link;
};

#include "app/MineUnit.h"

#include "link/KwpServices.h"
#include "livedata/RecordDefinitions.h"
#include "platform/MessageBoxes.h"

#include "link/UiWait.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdint>

using ketrel::Bytes;

namespace
{

using namespace std::chrono_literals;

using ketrel::kwp::kStartCommunication;
using ketrel::kwp::kStopCommunication;
using ketrel::kwp::kTesterPresent;

constexpr int kProceduresPage = 0;
constexpr int kGraphsPage = 2;
// "Obd full": the ECU's own record layouts are read as they are.
constexpr int kObdFull = 0;

// How often a deferred close looks whether the request in flight has ended.
constexpr std::chrono::milliseconds kCloseRetry = 10ms;

QString keyBytesText(const Bytes& response)
{
    return QStringLiteral("%1%2")
        .arg(response[1], 2, 16, QLatin1Char('0'))
        .arg(response[2], 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

void TMineForm::ToolButton2Click()
{
    if (!ComPort->isOpen())
        ComPort->open();
    ConnTimer.setEnabled(false);
    LinkUp = true;
    WaitRequestIdle();

    LastResponse = ZaprosECU({kStartCommunication});
    updateLinkState(kStartCommunication);

    if (LastResponse.size() >= 3) {
        if (LinkUp)
            Edit4->setText(keyBytesText(LastResponse));
        else
            Edit4->clear();
    }
    if (!LinkUp && ComPort->isOpen())
        ComPort->close();

    PutID1();

    // After a failed connect the supervision stays stopped until a connect succeeds.
    if (LinkUp)
        ConnTimer.setEnabled(true);
}

void TMineForm::ToolButton3Click()
{
    if (!ComPort->isOpen())
        return;
    StreamOn = false;
    if (LinkUp) {
        ketrel::uiwait::waitWhile([this] { return !RequestIdle && DsTimer.isEnabled(); });
        LastResponse = ZaprosECU({kStopCommunication});
        // The answer is never examined: the link is down whatever the ECU says.
        LinkUp = false;
    }
    if (ComPort->isOpen())
        ComPort->close();
}

void TMineForm::ConnTimerTimer()
{
    // Qt's setEnabled and AsyncTimer ignore a switch to the state already held, so a control is
    // touched and the keep-alive countdown restarted only when the state really changes.
    if (LinkUp) {
        ToolButton2->setEnabled(false);
        ToolButton3->setEnabled(true);
        OnlineTimer.setEnabled(true);
    } else {
        ToolButton2->setEnabled(true);
        ToolButton3->setEnabled(false);
        OnlineTimer.setEnabled(false);
        ControlHeld = false;
        StreamOn = false;
        // May close the port under a running exchange, which then ends as a failed one.
        if (ComPort->isOpen())
            ComPort->close();
    }

    // The stream buttons follow StreamOn as it was before the page rule below.
    const bool streamOn = StreamOn;
    ToolButton9->setEnabled(!streamOn);
    ToolButton12->setEnabled(streamOn);

    const int page = PageControl1->currentIndex();
    if (page == kProceduresPage || page == kGraphsPage)
        StreamOn = false;
    GTimer.setEnabled(page == kGraphsPage);
}

void TMineForm::OnlineTimerTimer()
{
    // A skipped tick is not made up: the next try is a whole interval later.
    if (!ComPort->isOpen() || !LinkUp || StreamOn || !RequestIdle)
        return;
    LastResponse = ZaprosECU({kTesterPresent});
    updateLinkState(kTesterPresent);
}

void TMineForm::FormClose()
{
    ConnTimer.setEnabled(false);
    if (LinkUp)
        ToolButton3Click();
    Memo1->appendPlainText(QStringLiteral("stoped"));
    if (ComPort->isOpen())
        ComPort->close();
}

void TMineForm::closeWhenIdle()
{
    QTimer::singleShot(kCloseRetry, this, [this] {
        if (!RequestIdle) {
            closeWhenIdle();
            return;
        }
        m_closeDeferred = false;
        close();
    });
}

void TMineForm::ShowChecksumMessage()
{
    ketrel::showInformation(this, QString::fromUtf8(ketrel::kChecksumMessage));
}

bool TMineForm::definesRecords() const
{
    return RadioGroup1ItemIndex() != kObdFull;
}

void TMineForm::PutID1()
{
    if (definesRecords())
        ketrel::putRecordDefinitions(*this, ketrel::RecordLayouts::Stream);
}

void TMineForm::PutID2()
{
    if (definesRecords())
        ketrel::putRecordDefinitions(*this, ketrel::RecordLayouts::Adaptation);
}

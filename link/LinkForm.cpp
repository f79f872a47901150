#include "app/MineUnit.h"

#include "link/KwpServices.h"
#include "livedata/RecordDefinitions.h"
#include "platform/MessageBoxes.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdint>

using ketrel::Bytes;

namespace {

using namespace std::chrono_literals;

using ketrel::kwp::kStartCommunication;
using ketrel::kwp::kStopCommunication;
using ketrel::kwp::kTesterPresent;
constexpr std::uint8_t kStartCommunicationOk = ketrel::kwp::positiveResponse(kStartCommunication);
constexpr std::uint8_t kTesterPresentOk = ketrel::kwp::positiveResponse(kTesterPresent);

constexpr int kProceduresPage = 0;
constexpr int kGraphsPage = 2;
// "Obd full": the ECU's own record layouts are read as they are.
constexpr int kObdFull = 0;

// How often a deferred close looks whether the request in flight has ended.
constexpr std::chrono::milliseconds kCloseRetry = 10ms;

// Pending messages once, then on as long as the condition holds. Waits for the next event instead
// of spinning: a request in flight ends with a queued signal, and timers keep coming.
template <typename Busy>
void processMessagesWhile(Busy busy)
{
    QCoreApplication::processEvents();
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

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
    UpdateLinkState(kStartCommunicationOk);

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
        processMessagesWhile([this] { return !RequestIdle && DsTimer.isEnabled(); });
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
    UpdateLinkState(kTesterPresentOk);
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

void TMineForm::PutID1()
{
    if (RadioGroup1ItemIndex() == kObdFull)
        return;
    const Bytes first = ketrel::StreamDefinition1();
    if (!ComPort->isOpen() || !RequestIdle)
        return;
    LastResponse = ZaprosECU(first);

    const Bytes second = ketrel::StreamDefinition2();
    if (!ComPort->isOpen())
        return;
    WaitRequestIdle();
    LastResponse = ZaprosECU(second);
}

void TMineForm::PutID2()
{
    if (RadioGroup1ItemIndex() == kObdFull)
        return;
    const Bytes first = ketrel::AdaptDefinition1();
    if (!LinkUp || !ComPort->isOpen() || !RequestIdle)
        return;
    LastResponse = ZaprosECU(first);

    const Bytes second = ketrel::AdaptDefinition2();
    if (!LinkUp || !ComPort->isOpen())
        return;
    WaitRequestIdle();
    LastResponse = ZaprosECU(second);
}

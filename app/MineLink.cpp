#include "app/MineUnit.h"

#include "link/LinkProcedures.h"
#include "livedata/RecordDefinitions.h"
#include "platform/MessageBoxes.h"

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
    ketrel::ConnectSteps steps;
    steps.portOpened = [this] { ConnTimer.setEnabled(false); };
    steps.started = [this](const Bytes& answer) {
        if (answer.size() >= 3) {
            if (linkUp())
                Edit4->setText(keyBytesText(answer));
            else
                Edit4->clear();
        }
    };
    steps.defineRecords = [this](ketrel::Session&) { PutID1(); };
    ketrel::connectLink(*this, steps);

    // After a failed connect the supervision stays stopped until a connect succeeds.
    if (linkUp())
        ConnTimer.setEnabled(true);
}

void TMineForm::ToolButton3Click()
{
    // Unlike ketrel-cli, the window waits for a request in flight only while its stream timer
    // runs; otherwise the stop is refused as a nested request is, and the link goes down all the same.
    ketrel::disconnectLink(*this, [this] { return DsTimer.isEnabled(); });
}

void TMineForm::ConnTimerTimer()
{
    // Qt's setEnabled and AsyncTimer ignore a switch to the state already held, so a control is
    // touched and the keep-alive countdown restarted only when the state really changes.
    // A lost link stops the stream and closes the port, which may end a running exchange as a
    // failed one.
    if (ketrel::superviseLink(*this)) {
        ToolButton2->setEnabled(false);
        ToolButton3->setEnabled(true);
        OnlineTimer.setEnabled(true);
    } else {
        ToolButton2->setEnabled(true);
        ToolButton3->setEnabled(false);
        OnlineTimer.setEnabled(false);
        ControlHeld = false;
    }

    // The stream buttons follow StreamOn as it was before the page rule below.
    const bool on = streamOn();
    ToolButton9->setEnabled(!on);
    ToolButton12->setEnabled(on);

    const int page = PageControl1->currentIndex();
    if (page == kProceduresPage || page == kGraphsPage)
        setStreamOn(false);
    GTimer.setEnabled(page == kGraphsPage);
    followLinkForRecording();
}

void TMineForm::OnlineTimerTimer()
{
    ketrel::keepAliveTick(*this);
}

void TMineForm::FormClose()
{
    stopRecording(RecordingEnd::WindowClosed);
    ConnTimer.setEnabled(false);
    if (linkUp())
        ToolButton3Click();
    Memo1->appendPlainText(QStringLiteral("stoped"));
    ketrel::releasePort(*this);
}

void TMineForm::closeWhenIdle()
{
    QTimer::singleShot(kCloseRetry, this, [this] {
        if (!requestIdle()) {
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

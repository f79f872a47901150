#include "app/MineUnit.h"

#include "diagnostics/Identification.h"
#include "diagnostics/TroubleCodes.h"
#include "platform/MessageBoxes.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

#include <array>
#include <thread>

// Trouble codes and identification records.

namespace {

// A positive response carries the service identifier plus 0x40.
constexpr std::uint8_t kWritePositiveResponse = ketrel::kWriteIdentificationService + 0x40;

bool linkReady(const TMineForm& form)
{
    return form.LinkUp && form.ComPort->isOpen();
}

ketrel::IdentificationHost identificationHost(TMineForm& form)
{
    ketrel::IdentificationHost host;
    host.linkReady = [&form] { return linkReady(form); };
    host.waitForIdle = [&form] { form.WaitRequestIdle(); };
    host.request = [&form](const ketrel::Bytes& request) {
        form.LastResponse = form.ZaprosECU(request);
        return form.LastResponse;
    };
    // The stray frame's successor is read on this thread with no messages processed, so no other
    // request can get onto the line in between.
    host.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    host.receiveFrame = [&form] {
        form.LastResponse = form.RecieveBlockECU();
        return form.LastResponse;
    };
    host.updateLinkState = [&form](std::uint8_t positive) { form.UpdateLinkState(positive); };
    host.show = [&form](const char* field, const QString& text) {
        if (auto* edit = form.findChild<QLineEdit*>(QLatin1String(field)))
            edit->setText(text);
    };
    host.setStreamOn = [&form](bool on) { form.StreamOn = on; };
    return host;
}

} // namespace

void TMineForm::ToolButton4Click()
{
    StreamOn = false;
    PageControl1->setCurrentIndex(0);
    // A trouble-code file that cannot be read throws out of here and ends the whole combined read.
    Button1Click();
    Button6Click();
    Button7Click();
    ReadSet1 = false;
}

void TMineForm::Button1Click()
{
    if (!linkReady(*this))
        return;
    // Read before the idle test: a missing file is reported even when no request could be sent.
    ketrel::Bytes file = ketrel::readTroubleCodeFile();
    if (!RequestIdle)
        return;

    const ketrel::TroubleCodeVariant variant = ketrel::troubleCodeVariant(RadioGroup1ItemIndex());
    LastResponse = ZaprosECU(ketrel::troubleCodeReadRequest(variant));
    const ketrel::TroubleCodeListing listing(LastResponse, variant, std::move(file));
    if (listing.outcome() == ketrel::TroubleCodeOutcome::NotConfirmed) {
        ketrel::showInformation(this, ketrel::kTroubleCodesNotConfirmed);
        return;
    }
    for (const QString& line : listing.headerLines())
        Memo1->appendPlainText(line);
    for (int i = 0; i < listing.recordCount(); ++i) {
        for (const QString& line : listing.recordLines(i))
            Memo1->appendPlainText(line);
        // No messages are processed during the listing; the repaint alone lets each record show
        // while the next is looked up.
        Memo1->repaint();
    }
}

void TMineForm::Button2Click()
{
    if (!linkReady(*this) || !RequestIdle)
        return;
    // The answer to the clear is not examined: the read that follows shows what the unit still holds.
    LastResponse = ZaprosECU(ketrel::troubleCodeClearRequest(ketrel::troubleCodeVariant(RadioGroup1ItemIndex())));
    Button1Click();
}

void TMineForm::Button6Click()
{
    if (!linkReady(*this) || !RequestIdle)
        return;
    ketrel::runIdentificationSequence(ketrel::mainIdentificationSequence(), identificationHost(*this));
}

void TMineForm::Button7Click()
{
    if (!linkReady(*this) || !RequestIdle)
        return;
    ketrel::runIdentificationSequence(ketrel::additionalIdentificationSequence(), identificationHost(*this));
}

void TMineForm::SpeedButton1Click(QObject* Sender)
{
    const std::array<const QObject*, 8> buttons{SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4,
                                                SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton8};
    std::optional<ketrel::IdentificationWriteTarget> target;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (Sender && Sender == buttons[i])
            target = ketrel::identificationWriteTarget(int(i) + 1);
    }
    const QLineEdit* edit = target ? findChild<QLineEdit*>(QLatin1String(target->field)) : nullptr;
    const QString text = edit ? edit->text() : QString();

    if (!linkReady(*this) || !edit || !RequestIdle)
        return;
    LastResponse = ZaprosECU(ketrel::identificationWriteRequest(target->identifier, text));
    UpdateLinkState(kWritePositiveResponse);
}

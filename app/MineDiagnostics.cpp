#include "app/MineUnit.h"

#include "diagnostics/Identification.h"
#include "diagnostics/TroubleCodes.h"
#include "link/KwpServices.h"
#include "platform/MessageBoxes.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

#include <array>

// Trouble codes and identification records.

namespace
{

bool linkReady(const TMineForm& form)
{
    return form.linkUp() && form.portOpen();
}

void runIdentification(TMineForm& form, const ketrel::IdentificationSequence& sequence)
{
    ketrel::runIdentificationSequence(sequence, form,
                                      [&form](ketrel::IdentificationField field, const QString& text) {
                                          form.identificationEdit(field)->setText(text);
                                      });
}

} // namespace

void TMineForm::ToolButton4Click()
{
    setStreamOn(false);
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
    if (!requestIdle())
        return;

    const ketrel::TroubleCodeVariant variant = ketrel::troubleCodeVariant(RadioGroup1ItemIndex());
    request(ketrel::troubleCodeReadRequest(variant));
    const ketrel::TroubleCodeListing listing(lastResponse(), variant, std::move(file));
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
    if (!linkReady(*this) || !requestIdle())
        return;
    // The answer to the clear is not examined: the read that follows shows what the unit still holds.
    request(ketrel::troubleCodeClearRequest(ketrel::troubleCodeVariant(RadioGroup1ItemIndex())));
    Button1Click();
}

void TMineForm::Button6Click()
{
    if (!linkReady(*this) || !requestIdle())
        return;
    runIdentification(*this, ketrel::mainIdentificationSequence());
}

void TMineForm::Button7Click()
{
    if (!linkReady(*this) || !requestIdle())
        return;
    runIdentification(*this, ketrel::additionalIdentificationSequence());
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
    const QLineEdit* edit = target ? identificationEdit(target->field) : nullptr;
    const QString text = edit ? edit->text() : QString();

    if (!linkReady(*this) || !edit || !requestIdle())
        return;
    request(ketrel::identificationWriteRequest(target->identifier, text));
    updateLinkState(ketrel::kwp::kWriteDataByLocalIdentifier);
}

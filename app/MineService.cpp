#include "app/MineUnit.h"

#include "livedata/Decoding.h"
#include "platform/NumberText.h"
#include "service/Actuators.h"
#include "service/Adjustment.h"
#include "service/Resets.h"

#include <QComboBox>
#include <QLabel>

// Resets and adaptation, actuator tests, control take-over.

namespace
{

using ketrel::ActuatorAction;
using ketrel::ServiceRoutine;

bool portAndLinkUp(const TMineForm& form)
{
    return form.portOpen() && form.linkUp();
}

void runRoutine(TMineForm& form, ServiceRoutine routine)
{
    if (ketrel::runServiceRoutine(form, routine, form.definesRecords()) == ketrel::RoutineEnd::Disconnect)
        form.ToolButton3Click();
}

// The lists only offer their items, so no selection is the one case without an actuator; it sends
// nothing rather than a request for identifier 0x00.
void actuatorClick(TMineForm& form, const QComboBox* list, ActuatorAction action)
{
    if (!portAndLinkUp(form))
        return;
    const auto request = ketrel::actuatorRequest(list->currentIndex(), action);
    if (!request || !form.requestIdle())
        return;
    form.request(*request);
}

} // namespace

void TMineForm::Button3Click()
{
    runRoutine(*this, ServiceRoutine::GeneralReset);
}

void TMineForm::Button4Click()
{
    runRoutine(*this, ServiceRoutine::AdaptationReset);
}

void TMineForm::Button5Click()
{
    runRoutine(*this, ServiceRoutine::CrankshaftAdaptation);
}

void TMineForm::Button8Click()
{
    actuatorClick(*this, ComboBox1, ActuatorAction::On);
}

void TMineForm::Button9Click()
{
    actuatorClick(*this, ComboBox1, ActuatorAction::Release);
}

void TMineForm::Button10Click()
{
    actuatorClick(*this, ComboBox1, ActuatorAction::Off);
}

void TMineForm::Button11Click()
{
    actuatorClick(*this, ComboBox3, ActuatorAction::On);
}

void TMineForm::Button12Click()
{
    actuatorClick(*this, ComboBox3, ActuatorAction::Off);
}

void TMineForm::Button13Click()
{
    actuatorClick(*this, ComboBox3, ActuatorAction::Release);
}

void TMineForm::Button14Click()
{
    if (!portAndLinkUp(*this))
        return;
    const auto item = ketrel::adjustItem(ComboBox2->currentIndex());
    if (!item)
        return;
    const ketrel::ParameterEntry& entry = ParameterTable.entry(item->entry);

    // Maximum first, so a range wholly above the current one is taken; one wholly below is refused
    // and ends the take-over here, ControlHeld as it was.
    ScrollBar1->setMax(entry.ParamMax);
    ScrollBar1->setMin(entry.ParamMin);

    if (ketrel::takeOverReadsRecord(ReadSet1, requestIdle()))
        request(ketrel::kReadRecord1Request);

    ScrollBar1->setPosition(ketrel::positionFromValueText(ParamValues.at(item->entry),
                                                          ketrel::localeDecimalSeparator(),
                                                          ScrollBar1->minimum(), ScrollBar1->maximum()));
    // Armed last, so that the moves of a first take-over send nothing.
    ControlHeld = true;
}

void TMineForm::Button15Click()
{
    if (!ControlHeld || !portAndLinkUp(*this))
        return;
    const auto item = ketrel::adjustItem(ComboBox2->currentIndex());
    if (!item || !requestIdle())
        return;
    request(ketrel::returnControlRequest(item->code));
}

void TMineForm::ComboBox2Change()
{
    // The actuator taken over before is not given back: a new take-over concerns the new item.
    ControlHeld = false;
}

void TMineForm::ScrollBar1Change()
{
    Label5->setText(QString::number(ScrollBar1->position()));
    Label5->adjustSize();

    if (!ControlHeld || !portAndLinkUp(*this))
        return;
    const auto item = ketrel::adjustItem(ComboBox2->currentIndex());
    if (!item)
        return;
    const ketrel::ParameterEntry& entry = ParameterTable.entry(item->entry);

    // The stream timer must not start a read while the adjustment is exchanged.
    const ketrel::StreamPause pause(streamOnFlag());
    const auto request =
        ketrel::adjustmentRequest(item->code, ScrollBar1->position(), entry.ParamMin, entry.ParamMax);
    if (request && requestIdle())
        this->request(*request);
}

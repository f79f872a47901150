#include "app/MineUnit.h"

// Handlers whose behaviour the link, live data, diagnostics and service code bring; each moves out
// of here into its subsystem's file when that is built.
void TMineForm::FormClose() {}
void TMineForm::ToolButton2Click() {}
void TMineForm::ToolButton3Click() {}
void TMineForm::ToolButton4Click() {}
void TMineForm::ToolButton9Click() {}
void TMineForm::ToolButton12Click() {}
void TMineForm::Button1Click() {}
void TMineForm::Button2Click() {}
void TMineForm::Button3Click() {}
void TMineForm::Button4Click() {}
void TMineForm::Button5Click() {}
void TMineForm::Button6Click() {}
void TMineForm::Button7Click() {}
void TMineForm::Button8Click() {}
void TMineForm::Button9Click() {}
void TMineForm::Button10Click() {}
void TMineForm::Button11Click() {}
void TMineForm::Button12Click() {}
void TMineForm::Button13Click() {}
void TMineForm::Button14Click() {}
void TMineForm::Button15Click() {}
void TMineForm::SpeedButton1Click(QObject*) {}
void TMineForm::ComboBox2Change() {}
void TMineForm::ComboBox4Change() {}
void TMineForm::ComboBox5Change() {}
void TMineForm::ComboBox6Change() {}
void TMineForm::ScrollBar1Change() {}
void TMineForm::ConnTimerTimer() {}
void TMineForm::OnlineTimerTimer() {}
void TMineForm::DsTimerTimer() {}
void TMineForm::GTimerTimer() {}

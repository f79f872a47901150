#include "app/MineUnit.h"

// The data stream, the value table and the graphs.
void TMineForm::ToolButton9Click() {}
void TMineForm::ToolButton12Click() {}
void TMineForm::DsTimerTimer() {}
void TMineForm::GTimerTimer() {}
void TMineForm::ComboBox4Change() {}
void TMineForm::ComboBox5Change() {}
void TMineForm::ComboBox6Change() {}

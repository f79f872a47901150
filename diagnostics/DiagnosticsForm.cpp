#include "app/MineUnit.h"

// Trouble codes and identification records.
void TMineForm::ToolButton4Click() {}
void TMineForm::Button1Click() {}
void TMineForm::Button2Click() {}
void TMineForm::Button6Click() {}
void TMineForm::Button7Click() {}
void TMineForm::SpeedButton1Click(QObject*) {}

#include "app/MineUnit.h"

// Connect, disconnect, supervision, keep-alive and shutdown.
void TMineForm::FormClose() {}
void TMineForm::ToolButton2Click() {}
void TMineForm::ToolButton3Click() {}
void TMineForm::ConnTimerTimer() {}
void TMineForm::OnlineTimerTimer() {}

/*
 * Gives the form's button, combo box and scroll bar handlers empty bodies, so calling one of them
 * changes nothing.
 */
#include "app/MineUnit.h"

// Resets and adaptation, actuator tests, control take-over.
void TMineForm::Button3Click() {}
void TMineForm::Button4Click() {}
void TMineForm::Button5Click() {}
void TMineForm::Button8Click() {}
void TMineForm::Button9Click() {}
void TMineForm::Button10Click() {}
void TMineForm::Button11Click() {}
void TMineForm::Button12Click() {}
void TMineForm::Button13Click() {}
void TMineForm::Button14Click() {}
void TMineForm::Button15Click() {}
void TMineForm::ComboBox2Change() {}
void TMineForm::ScrollBar1Change() {}

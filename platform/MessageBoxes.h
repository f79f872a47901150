#pragma once

#include <QString>

class QWidget;

namespace ketrel
{

// The title of every message box of the program.
QString applicationTitle();

// Modal boxes with one OK button; they return when the user has closed them. Timers keep running
// while one is open.
void showInformation(QWidget* parent, const QString& text);
void showPlainMessage(QWidget* parent, const QString& text);
void showError(QWidget* parent, const QString& text);

// Makes the error guard show each error in an error box.
void installMessageBoxErrorReporter();

} // namespace ketrel

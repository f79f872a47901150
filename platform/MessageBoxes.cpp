#include "platform/MessageBoxes.h"

#include "platform/ErrorGuard.h"

#include <QMessageBox>

namespace ketrel
{

namespace
{

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

QString applicationTitle()
{
    return QStringLiteral("Ketrel");
}

void showInformation(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Information, text);
}

void showPlainMessage(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void showError(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Critical, text);
}

void installMessageBoxErrorReporter()
{
    setErrorReporter([](const std::string& text) {
        // No parent: the window that was active may be one that hides itself when it loses activation.
        showError(nullptr, QString::fromStdString(text));
    });
}

} // namespace ketrel

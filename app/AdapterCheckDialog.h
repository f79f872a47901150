#pragma once

#include "link/AdapterCheck.h"
#include "platform/SerialPort.h"

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ketrel
{

// The step's name, its result and what it found, in the window's words.
QString adapterCheckStepName(CheckStep step);
QString adapterCheckResultText(StepResult result);
QString adapterCheckStepText(const AdapterCheckReport& report, const CheckStepReport& step);
QString adapterCheckVerdictText(CheckVerdict verdict);

// Runs the adapter check on its port as soon as it is shown, off the UI thread as the window's
// requests run, and lists each step as it ends.
class AdapterCheckDialog : public QDialog
{
    Q_OBJECT
public:
    AdapterCheckDialog(std::unique_ptr<SerialPort> port, QWidget* parent = nullptr,
                       AdapterCheckOptions options = {defaultSysfsRoot()});
    ~AdapterCheckDialog() override;

    QTreeWidget* steps() const { return m_steps; }
    QLabel* verdict() const { return m_verdict; }
    bool finished() const { return m_finished; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void run();
    void showStep(const AdapterCheckReport& soFar);

    std::unique_ptr<KwpExchange> m_exchange;
    AdapterCheckOptions m_options;
    QTreeWidget* m_steps;
    QLabel* m_verdict;
    QPushButton* m_close;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace ketrel

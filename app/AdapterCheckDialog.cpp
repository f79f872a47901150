/*
 * Puts the findings of an adapter check into Russian text and lists them in a dialog while the
 * check is still running. The first showing starts a zero timer, which calls run; there the check
 * works on the dialog's exchange away from the UI thread. Each progress report is copied into a
 * queued call back to the UI thread, where showStep adds one row built by the text functions. Once
 * the check is over, run lets the queued rows in, then writes the verdict and enables Close.
 */
#include "app/AdapterCheckDialog.h"

#include "link/UiWait.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace ketrel
{

namespace
{

// Rounds to one decimal and swaps the point for the Russian decimal comma: 12340 microseconds give
// "12,3 мс".
QString msText(Clock::Duration d)
{
    return QString::number(std::chrono::duration<double, std::milli>(d).count(), 'f', 1)
               .replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" мс");
}

QString secondsText(Clock::Duration d)
{
    return QString::number(std::chrono::duration<double>(d).count(), 'f', 3)
               .replace(QLatin1Char('.'), QLatin1Char(',')) +
           QStringLiteral(" с");
}

// Pads each byte to two digits, so 0x0A and 0xC1 give "0A C1". No bytes give an empty string.
QString hexText(const Bytes& bytes)
{
    QStringList parts;
    for (std::uint8_t b : bytes)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

QString usbText(const AdapterCheckReport& report, StepResult result)
{
    if (!report.usb)
        return QStringLiteral("Не адаптер USB: микросхему не определить");
    const UsbAdapter& usb = *report.usb;
    // The bracket opened here is closed only after the driver name, so whatever describes the
    // device has to be added in between.
    QString text = QStringLiteral("Адаптер USB: ") +
                   (usb.chip.empty() ? QStringLiteral("микросхема неизвестна")
                                     : QStringLiteral("микросхема ") + QString::fromStdString(usb.chip)) +
                   QStringLiteral(" (") + QString::fromStdString(usb.vendorId + ":" + usb.productId);
    // Each part brings its own leading space, and an empty one is skipped, so no double spaces
    // appear.
    for (const std::string* part : {&usb.manufacturer, &usb.product})
        if (!part->empty())
            text += QLatin1Char(' ') + QString::fromStdString(*part);
    if (!usb.driver.empty())
        text += QStringLiteral(", драйвер ") + QString::fromStdString(usb.driver);
    text += QLatin1Char(')');
    // The order of the branches matters: a lowered timer is reported first, then a warning with
    // the old value and the command to run, and only then the plain reading. In the warning text
    // the first arg fills both %1 marks with the same delay, which leaves %2 for the path.
    if (report.latencyBefore && report.latencyLowered)
        text += QStringLiteral(", таймер задержки снижен с %1 до 1 мс").arg(*report.latencyBefore);
    else if (result == StepResult::Warning && report.latencyBefore)
        text +=
            QStringLiteral(", таймер задержки %1 мс, снизить не удалось: эхо и ответы запаздывают до %1 мс."
                           "\nОт имени root: echo 1 > %2")
                .arg(*report.latencyBefore)
                .arg(QString::fromStdString(usb.latencyTimerPath));
    else if (usb.latencyTimerMs)
        text += QStringLiteral(", таймер задержки %1 мс").arg(*usb.latencyTimerMs);
    return text;
}

} // namespace

// The switch has no default; a value outside the enumeration falls through to an empty string. The
// other text functions end the same way.
QString adapterCheckStepName(CheckStep step)
{
    switch (step) {
    case CheckStep::OpenPort:
        return QStringLiteral("Порт");
    case CheckStep::UsbAdapter:
        return QStringLiteral("Адаптер USB");
    case CheckStep::Echo:
        return QStringLiteral("Эхо");
    case CheckStep::Answer:
        return QStringLiteral("Ответ блока");
    case CheckStep::Stop:
        return QStringLiteral("Завершение");
    }
    return {};
}

QString adapterCheckResultText(StepResult result)
{
    switch (result) {
    case StepResult::Passed:
        return QStringLiteral("норма");
    case StepResult::Warning:
        return QStringLiteral("внимание");
    case StepResult::Failed:
        return QStringLiteral("ошибка");
    case StepResult::Skipped:
        return QStringLiteral("—");
    }
    return {};
}

// The step selects the wording and the report supplies the measurements. Delays are read without a
// test, so a report must hold the delay that belongs to the result it claims.
QString adapterCheckStepText(const AdapterCheckReport& report, const CheckStepReport& step)
{
    const QString port = QString::fromStdString(report.portName);
    switch (step.step) {
    case CheckStep::OpenPort: {
        if (step.result != StepResult::Failed)
            return QStringLiteral("Порт %1 открыт").arg(port);
#ifdef _WIN32
        const QString reason = QString::fromStdString(report.openError);
#else
        // The backend's text carries the number too; the system's description alone is plainer.
        const QString reason = report.systemError != 0
                                   ? QString::fromLocal8Bit(std::strerror(report.systemError))
                                   : QString::fromStdString(report.openError);
#endif
        // Both values go into one arg call, which replaces them in a single pass; a percent sign
        // inside the port name or the reason is therefore not taken for a marker.
        QString text = QStringLiteral("Порт %1 не открывается: %2").arg(port, reason);
        // The dialout advice is added only for the two permission errors; with other codes, zero
        // included, the reason stands alone.
        if (report.systemError == EACCES || report.systemError == EPERM)
            text += QStringLiteral("\nНет прав на порт: добавьте пользователя в группу dialout "
                                   "(sudo usermod -aG dialout $USER) и войдите в систему заново");
        return text;
    }
    case CheckStep::UsbAdapter:
        return usbText(report, step.result);
    case CheckStep::Echo: {
        // The failed case returns before echoDelay is read, since without an echo there is no
        // delay to show. The two notes below are independent and can both be appended.
        if (step.result == StepResult::Failed) {
            QString text = QStringLiteral("Нет эха: адаптер не получает питание от автомобиля, не подключён "
                                          "к линии или это не его порт");
            if (report.echoGarbled)
                text += QStringLiteral(" (пришли только посторонние байты: скорость 10400?)");
            if (!report.ioError.empty())
                text += QStringLiteral(" (ошибка порта: %1)").arg(QString::fromStdString(report.ioError));
            return text;
        }
        QString text = QStringLiteral("Эхо через ") + msText(*report.echoDelay);
        // An echo exactly at the limit still counts as on time; only a longer delay adds the
        // remark.
        if (*report.echoDelay > kEchoExpected)
            text += QStringLiteral(", позже ожидаемых ") + msText(kEchoExpected);
        if (report.echoGarbled)
            text += QStringLiteral(", но не те байты, что отправлены");
        return text;
    }
    case CheckStep::Answer:
        // As with the echo, failure leaves early, because answerDelay and the key bytes belong to
        // a unit that did answer.
        if (step.result == StepResult::Failed) {
            QString text = QStringLiteral(
                "Адаптер работает, блок не отвечает: зажигание выключено, не тот разъём или другой протокол");
            if (!report.startAnswer.empty())
                text += QStringLiteral(" (ответ: %1)").arg(hexText(report.startAnswer));
            if (!report.ioError.empty())
                text += QStringLiteral(" (ошибка порта: %1)").arg(QString::fromStdString(report.ioError));
            return text;
        }
        return QStringLiteral("Блок ответил на StartCommunication через %1, ключевые байты %2")
            .arg(msText(*report.answerDelay), hexText(report.keyBytes()));
    case CheckStep::Stop:
        // Only a passed step reads stopAnswerDelay. Every other result, a skipped step too, gets
        // the text about the unit closing the session itself.
        if (step.result == StepResult::Passed)
            return QStringLiteral("Блок ответил на StopCommunication через ") +
                   msText(*report.stopAnswerDelay);
        return QStringLiteral("StopCommunication не подтверждён: блок сам закроет сеанс через 5 с");
    }
    return {};
}

QString adapterCheckVerdictText(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::PortNotOpened:
        return QStringLiteral("Итог: порт не открывается");
    case CheckVerdict::NoEcho:
        return QStringLiteral("Итог: нет эха от адаптера");
    case CheckVerdict::UnitSilent:
        return QStringLiteral("Итог: адаптер работает, блок не отвечает");
    case CheckVerdict::UnitAnswered:
        return QStringLiteral("Итог: адаптер и блок отвечают");
    }
    return {};
}

// Takes ownership of the port and hands it to the exchange, which lives as long as the dialog.
// Nothing is started here; the check waits for the first showing.
AdapterCheckDialog::AdapterCheckDialog(std::unique_ptr<SerialPort> port, QWidget* parent,
                                       AdapterCheckOptions options)
    : QDialog(parent), m_exchange(std::make_unique<KwpExchange>(std::move(port), realClock())),
      m_options(std::move(options))
{
    setObjectName(QStringLiteral("AdapterCheckDialog"));
    setWindowTitle(QStringLiteral("Проверка адаптера"));

    m_steps = new QTreeWidget(this);
    m_steps->setObjectName(QStringLiteral("CheckSteps"));
    m_steps->setRootIsDecorated(false);
    m_steps->setSelectionMode(QAbstractItemView::NoSelection);
    m_steps->setWordWrap(true);
    m_steps->setHeaderLabels({QStringLiteral("Шаг"), QStringLiteral("Итог"), QStringLiteral("Время"),
                              QStringLiteral("Что найдено")});
    // The findings column takes the width left over, which is why showStep fits only the first
    // three columns to their contents.
    m_steps->header()->setStretchLastSection(true);

    m_verdict = new QLabel(QStringLiteral("Проверка идёт…"), this);
    m_verdict->setObjectName(QStringLiteral("CheckVerdict"));
    QFont bold = m_verdict->font();
    bold.setBold(true);
    m_verdict->setFont(bold);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_close = buttons->button(QDialogButtonBox::Close);
    m_close->setText(QStringLiteral("Закрыть"));
    // Stays disabled until run has written the verdict.
    m_close->setEnabled(false);
    // A Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_steps);
    layout->addWidget(m_verdict);
    layout->addWidget(buttons);
    resize(860, 230);
}

AdapterCheckDialog::~AdapterCheckDialog() = default;

void AdapterCheckDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but its check runs once. The flag is set before the
    // timer fires, so a second showing in between starts no second run.
    if (m_started)
        return;
    m_started = true;
    // After the dialog is drawn, so that the steps appear in it one by one.
    QTimer::singleShot(0, this, &AdapterCheckDialog::run);
}

// The worker fills report through a reference to this stack frame, so the frame has to outlive the
// work; the verdict is read from it only after runOffUiThread returns.
void AdapterCheckDialog::run()
{
    AdapterCheckReport report;
    uiwait::runOffUiThread([this, &report] {
        // Widgets may be touched only on the UI thread, hence the queued call. It captures soFar
        // by value because it runs later, when the check may already have moved on.
        report = runAdapterCheck(*m_exchange, m_options, [this](const AdapterCheckReport& soFar) {
            QMetaObject::invokeMethod(
                this, [this, soFar] { showStep(soFar); }, Qt::QueuedConnection);
        });
        // The outcome travels through report, so the returned bytes stay empty.
        return Bytes{};
    });
    // The steps queued by the worker come first.
    QCoreApplication::processEvents();
    m_verdict->setText(adapterCheckVerdictText(report.verdict));
    // Set after the verdict text, so that whoever sees finished() true also finds the final
    // verdict.
    m_finished = true;
    m_close->setEnabled(true);
    // Must follow the enabling, as a disabled button does not accept the focus.
    m_close->setFocus();
}

// Adds a row for the last step of the report only, relying on one call for each step ended. The
// list must not be empty, because back() has no valid result then.
void AdapterCheckDialog::showStep(const AdapterCheckReport& soFar)
{
    const CheckStepReport& step = soFar.steps.back();
    auto* item = new QTreeWidgetItem(m_steps);
    item->setText(0, adapterCheckStepName(step.step));
    item->setText(1, adapterCheckResultText(step.result));
    item->setText(2, secondsText(step.at));
    item->setText(3, adapterCheckStepText(soFar, step));
    // The tooltip repeats the findings in full for when the column is too narrow.
    item->setToolTip(3, item->text(3));
    for (int column = 0; column < 3; ++column)
        m_steps->resizeColumnToContents(column);
}

} // namespace ketrel

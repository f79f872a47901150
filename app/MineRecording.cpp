#include "app/MineUnit.h"

#include "platform/MessageBoxes.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <chrono>

// Recording the stream and the graphs' reads into a CSV file; the recording itself is
// ketrel::LiveRecording, this is its glue to the toolbar.

namespace
{

using namespace std::chrono_literals;

// The label's elapsed time moves on while a page reads nothing.
constexpr std::chrono::milliseconds kRecordClockInterval = 1s;

const QString kFolderKey = QStringLiteral("recording/folder");

QSettings programSettings()
{
    return QSettings(QStringLiteral("Ketrel"), QStringLiteral("ketrel"));
}

QString lastRecordingFolder()
{
    const QString folder = programSettings().value(kFolderKey).toString();
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder;
    return ketrel::documentsOrHome();
}

QString rowsSummary(const ketrel::LiveRecording::Summary& s)
{
    return QStringLiteral("Файл: %1\nСтрок: %2").arg(QDir::toNativeSeparators(s.path)).arg(s.rows);
}

} // namespace

QString ketrel::documentsOrHome()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

void TMineForm::RecordButtonClick()
{
    if (Recording.active()) {
        stopRecording(RecordingEnd::Pressed);
        return;
    }
    // Down only once a file records; a cancelled choice or a refused file leaves it up.
    RecordButton->setChecked(false);
    const QString suggested =
        QDir(lastRecordingFolder()).filePath(ketrel::recordingFileName(QDateTime::currentDateTime()));
    const QString path = m_recordFileChooser
                             ? m_recordFileChooser(suggested)
                             : QFileDialog::getSaveFileName(this, QStringLiteral("Записать в файл"),
                                                            suggested, QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (const auto reason = Recording.start(path, ParameterTable)) {
        ketrel::showError(this,
                          QStringLiteral("Не удалось создать файл записи:\n%1\n%2")
                              .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(reason->c_str())));
        return;
    }
    programSettings().setValue(kFolderKey, QFileInfo(path).absolutePath());
    RecordButton->setChecked(true);
    if (!m_recordClock) {
        m_recordClock = new QTimer(this);
        m_recordClock->setInterval(kRecordClockInterval);
        connect(m_recordClock, &QTimer::timeout, this, [this] { showRecordingStatus(); });
    }
    m_recordClock->start();
    showRecordingStatus();
}

void TMineForm::followLinkForRecording()
{
    RecordButton->setEnabled(linkUp());
    if (Recording.active() && !linkUp())
        stopRecording(RecordingEnd::LinkLost);
}

void TMineForm::endRecordingTick()
{
    if (!Recording.active())
        return;
    if (!Recording.endTick()) {
        stopRecording(RecordingEnd::WriteFailed);
        return;
    }
    showRecordingStatus();
}

void TMineForm::showRecordingStatus()
{
    RecordLabel->setText(
        Recording.active() ? ketrel::recordingStatusText(Recording.elapsed(), Recording.rows()) : QString());
}

void TMineForm::stopRecording(RecordingEnd why)
{
    // A write error has stopped the recording already; the message still belongs to it.
    if (!Recording.active() && why != RecordingEnd::WriteFailed)
        return;
    const ketrel::LiveRecording::Summary summary = Recording.stop();
    if (m_recordClock)
        m_recordClock->stop();
    RecordButton->setChecked(false);
    showRecordingStatus();

    QString text;
    switch (why) {
    case RecordingEnd::Pressed:
        text = QStringLiteral("Запись остановлена.\n") + rowsSummary(summary);
        break;
    case RecordingEnd::LinkLost:
        text = QStringLiteral("Нет связи с ЭБУ, запись остановлена.\n") + rowsSummary(summary);
        break;
    case RecordingEnd::WriteFailed:
        text = QStringLiteral("Ошибка записи в файл (%1), запись остановлена.\n")
                   .arg(QString::fromLocal8Bit(Recording.writeError().c_str())) +
               rowsSummary(summary);
        break;
    case RecordingEnd::WindowClosed:
        // The file is complete as it stands; nobody is left to read a message.
        return;
    }
    // After the handler that noticed the end has returned, so that a timer's tick is not held by
    // the box.
    QTimer::singleShot(0, this, [this, text, why] {
        if (why == RecordingEnd::Pressed)
            ketrel::showInformation(this, text);
        else
            ketrel::showError(this, text);
    });
}

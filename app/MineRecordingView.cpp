#include "app/MineUnit.h"
#include "app/RecordingViewer.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

// Opening a recording: the viewer is a window of its own, several may be open beside the tester.

void TMineForm::ViewButtonClick()
{
    if (m_recordingFolder.isEmpty()) {
        m_recordingFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A documents folder that was never made would be offered as a file name to open.
        if (!QDir(m_recordingFolder).exists())
            m_recordingFolder = QDir::homePath();
    }
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Открыть запись"), m_recordingFolder,
                                     QStringLiteral("Записи CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    m_recordingFolder = QFileInfo(path).absolutePath();
    ketrel::RecordingViewer::open(path, this);
}

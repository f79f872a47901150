#include "app/MineUnit.h"
#include "app/RecordingViewer.h"

#include <QFileDialog>
#include <QFileInfo>

// Opening a recording: the viewer is a window of its own, several may be open beside the tester.

void TMineForm::ViewButtonClick()
{
    if (m_recordingFolder.isEmpty())
        m_recordingFolder = ketrel::documentsOrHome();
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Открыть запись"), m_recordingFolder,
                                     QStringLiteral("Записи CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    m_recordingFolder = QFileInfo(path).absolutePath();
    ketrel::RecordingViewer::open(path, this);
}

#pragma once

#include "livedata/Recording.h"

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QVBoxLayout;

namespace ketrel
{

class LineChart;

// The user's texts for a file that cannot be shown and for one read only in part.
QString recordingErrorText(const RecordingError& error, const QString& path);
QString recordingStopText(RecordingStop stop, int line);

// "Просмотр записи": a recording's columns with check boxes, the checked ones drawn one under another
// on one time axis. Wheel zooms about the pointer, a drag pans, a double click shows all; the cursor
// follows the mouse and shows the time and the values of its row.
class RecordingViewer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxCharts = 6;

    // Reads the file and shows a window for it, deleted when closed; nullptr, after an error box,
    // for a file that cannot be shown. A file read only in part says where it stopped.
    static RecordingViewer* open(const QString& path, QWidget* parent = nullptr);

    RecordingViewer(Recording recording, const QString& path, QWidget* parent = nullptr);

    const Recording& recording() const { return m_recording; }
    TimeSpan span() const { return m_span; }
    void setSpan(TimeSpan span);
    void showAll();
    // The checked columns, in the order they are drawn.
    std::vector<int> chartColumns() const;
    LineChart* chart(int index) const;
    // The row the cursor stands on; -1 before the mouse came over a chart.
    int cursorRow() const { return m_cursorRow; }
    void setCursorRow(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Panel {
        int column;
        QWidget* box;
        QLabel* title;
        LineChart* chart;
    };
    void itemChanged(QListWidgetItem* item);
    void addPanel(int column);
    void removePanel(int column);
    void limitChecks();
    void alignCharts();
    void showCursor();
    void showSpan();

    Recording m_recording;
    TimeSpan m_whole;
    double m_join;
    TimeSpan m_span;
    int m_cursorRow = -1;
    QChar m_separator;
    QListWidget* m_columns;
    QLabel* m_cursorLabel;
    QLabel* m_spanLabel;
    QWidget* m_chartArea;
    QVBoxLayout* m_chartLayout;
    QLabel* m_hint;
    std::vector<Panel> m_panels;
    // A drag pans from where it started.
    bool m_dragging = false;
    int m_dragFrom = 0;
    TimeSpan m_dragSpan;
};

} // namespace ketrel

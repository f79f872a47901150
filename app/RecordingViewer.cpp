/*
 * Shows a recording as line charts over one shared time span. open() loads the file and either
 * reports the error or builds the window. Checking a column in the list leads through itemChanged
 * to addPanel or removePanel, and m_panels holds what is drawn. Mouse events of the charts arrive
 * in eventFilter, which zooms and pans through setSpan and moves the cursor through setCursorRow;
 * both refresh every panel, so the charts stay in step. The recording itself does not change once
 * the window has it.
 */
#include "app/RecordingViewer.h"

#include "livedata/LineChart.h"
#include "platform/MessageBoxes.h"
#include "platform/NumberText.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ketrel
{

namespace
{

// Each checked column keeps its colour while it is drawn; the six are told apart at a glance.
const QColor kChartColours[RecordingViewer::kMaxCharts] = {
    QColor(200, 30, 30), QColor(20, 90, 200),  QColor(20, 140, 40),
    QColor(180, 90, 0),  QColor(130, 40, 170), QColor(0, 130, 140),
};
constexpr double kLineWidth = 1.5;
// One notch of the wheel shows this much of the span.
constexpr double kZoomPerNotch = 0.8;
// Shorter than this a span shows a handful of rows and nothing more is to be seen.
constexpr double kShortestSpan = 1.0;

// QString::number writes a point whatever the locale, so the replacement finds it: 12.3456 with a
// comma as separator becomes "12,346 с".
QString secondsLabel(double seconds, QChar separator)
{
    return QString::number(seconds, 'f', 3).replace(QLatin1Char('.'), separator) + QStringLiteral(" с");
}

} // namespace

// Only a file that could not be opened is named with its full path, where the folder may be the
// reason; the other texts give the bare file name. The final return serves a kind outside the
// switch.
QString recordingErrorText(const RecordingError& error, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    switch (error.kind()) {
    case RecordingError::Kind::CannotOpen:
        return QStringLiteral("Не удалось открыть файл %1: %2").arg(path, error.detail());
    case RecordingError::Kind::Empty:
        return QStringLiteral("Файл %1 пуст.").arg(name);
    case RecordingError::Kind::Foreign:
        return QStringLiteral("Файл %1 не является записью параметров: его первая строка не начинается "
                              "со столбцов time и seconds.")
            .arg(name);
    case RecordingError::Kind::NoRows:
        return QStringLiteral("В файле %1 нет ни одной полной строки записи.").arg(name);
    }
    return QString();
}

// An empty text means that the file was read to its end. The other texts share one ending, which
// says that the rows before the given line are shown.
QString recordingStopText(RecordingStop stop, int line)
{
    const QString shown = QStringLiteral("показано то, что записано до неё.");
    switch (stop) {
    case RecordingStop::None:
        return QString();
    case RecordingStop::CutOff:
        return QStringLiteral("Строка %1 файла оборвана (запись была прервана): %2").arg(line).arg(shown);
    case RecordingStop::FieldCount:
        return QStringLiteral("В строке %1 файла не то число столбцов: %2").arg(line).arg(shown);
    case RecordingStop::BadTime:
        return QStringLiteral("В строке %1 файла неверное время: %2").arg(line).arg(shown);
    }
    return QString();
}

RecordingViewer* RecordingViewer::open(const QString& path, QWidget* parent)
{
    Recording recording;
    try {
        recording = loadRecording(path);
    } catch (const RecordingError& e) {
        showError(parent, recordingErrorText(e, path));
        return nullptr;
    }
    auto* viewer = new RecordingViewer(std::move(recording), path, parent);
    // The window owns itself from here on: closing it deletes it, so a caller must not keep the
    // pointer beyond that.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
    if (viewer->recording().stop != RecordingStop::None) {
        // Over the window it speaks of, once that is on the screen.
        QTimer::singleShot(0, viewer, [viewer] {
            showInformation(viewer,
                            recordingStopText(viewer->recording().stop, viewer->recording().stopLine));
        });
    }
    return viewer;
}

// m_whole and m_join are worked out from m_recording, not from the parameter, which has been moved
// from by then. This relies on m_recording being declared before them in the class, as m_whole
// must be before m_span.
RecordingViewer::RecordingViewer(Recording recording, const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window), m_recording(std::move(recording)), m_whole(wholeSpan(m_recording.seconds)),
      m_join(longestJoin(m_recording.seconds)), m_span(m_whole), m_separator(localeDecimalSeparator())
{
    setObjectName(QStringLiteral("RecordingViewer"));
    setWindowTitle(QStringLiteral("Просмотр записи — %1").arg(QFileInfo(path).fileName()));

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_columns = new QListWidget(splitter);
    m_columns->setObjectName(QStringLiteral("ColumnList"));
    for (const RecordingColumn& column : m_recording.columns) {
        auto* item = new QListWidgetItem(column.title, m_columns);
        // Without the selectable flag a row can only be checked. limitChecks restores this same
        // pair of flags, so the two places must agree.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        // The parameter file's titles are long; the list is narrower than most of them.
        item->setToolTip(column.title);
    }

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(4, 4, 4, 4);
    // front() and back() are undefined on an empty vector, hence the test.
    const double duration =
        m_recording.seconds.empty() ? 0.0 : m_recording.seconds.back() - m_recording.seconds.front();
    auto* about = new QLabel(QStringLiteral("%1 — строк: %2, %3, начало %4")
                                 .arg(QFileInfo(path).fileName())
                                 .arg(m_recording.rowCount())
                                 .arg(secondsLabel(duration, m_separator), m_recording.startedAt),
                             right);
    about->setObjectName(QStringLiteral("RecordingAbout"));
    rightLayout->addWidget(about);
    auto* status = new QHBoxLayout;
    m_cursorLabel = new QLabel(right);
    m_cursorLabel->setObjectName(QStringLiteral("CursorLabel"));
    status->addWidget(m_cursorLabel, 1);
    m_spanLabel = new QLabel(right);
    m_spanLabel->setObjectName(QStringLiteral("SpanLabel"));
    status->addWidget(m_spanLabel);
    rightLayout->addLayout(status);
    m_chartArea = new QWidget(right);
    m_chartLayout = new QVBoxLayout(m_chartArea);
    m_chartLayout->setContentsMargins(0, 0, 0, 0);
    m_chartLayout->setSpacing(2);
    m_hint =
        new QLabel(QStringLiteral("Отметьте слева столбцы, которые нужно показать (до шести)."), m_chartArea);
    m_hint->setAlignment(Qt::AlignCenter);
    m_chartLayout->addWidget(m_hint);
    rightLayout->addWidget(m_chartArea, 1);
    splitter->addWidget(m_columns);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({330, 770});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(1100, 760);
    // On a smaller screen the window shrinks to fit: with 1024 by 728 available, 1100 by 760
    // becomes 1024 by 728.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableGeometry().size()));

    // Connected after the list is filled, so that setting up the items draws nothing, and before
    // the first checks below, which make their panels through this very signal. The chart layout
    // and the hint must exist by now, since addPanel uses them.
    connect(m_columns, &QListWidget::itemChanged, this, &RecordingViewer::itemChanged);
    // Something to see at once: the first two columns that hold values.
    int shown = 0;
    for (int c = 0; c < static_cast<int>(m_recording.columns.size()) && shown < 2; ++c) {
        const std::vector<double>& v = m_recording.columns[static_cast<std::size_t>(c)].values;
        // NaN stands for no value, so a column that is empty or NaN throughout is passed over: if
        // only columns 0 and 2 hold values, those two are checked.
        if (std::any_of(v.begin(), v.end(), [](double y) { return !std::isnan(y); })) {
            m_columns->item(c)->setCheckState(Qt::Checked);
            ++shown;
        }
    }
    // Needed even though addPanel calls showCursor: with no column worth showing no panel is made,
    // and the span's text is otherwise set only when the span changes.
    showCursor();
    showSpan();
}

// Panels are added at the end, so this is the order of checking, not that of the list: checking
// column 5 and then 2 gives {5, 2}.
std::vector<int> RecordingViewer::chartColumns() const
{
    std::vector<int> out;
    for (const Panel& p : m_panels)
        out.push_back(p.column);
    return out;
}

// The index counts the drawn charts, not the recording's columns. One out of range throws
// std::out_of_range; a negative one does too, as the cast makes it huge.
LineChart* RecordingViewer::chart(int index) const
{
    return m_panels.at(static_cast<std::size_t>(index)).chart;
}

void RecordingViewer::itemChanged(QListWidgetItem* item)
{
    const int column = m_columns->row(item);
    if (item->checkState() == Qt::Checked) {
        if (static_cast<int>(m_panels.size()) >= kMaxCharts) {
            // Taking the check back would raise itemChanged again and run the removal branch for a
            // column that has no panel. limitChecks already disables the unchecked rows at the
            // limit, so this catches a check set from code.
            const QSignalBlocker quiet(m_columns);
            item->setCheckState(Qt::Unchecked);
            return;
        }
        addPanel(column);
    } else {
        removePanel(column);
    }
    limitChecks();
}

// Does nothing at the limit or for a column already drawn, so a repeated change signal cannot
// double a chart.
void RecordingViewer::addPanel(int column)
{
    if (static_cast<int>(m_panels.size()) >= kMaxCharts ||
        std::any_of(m_panels.begin(), m_panels.end(), [&](const Panel& p) { return p.column == column; }))
        return;
    const RecordingColumn& col = m_recording.columns[static_cast<std::size_t>(column)];
    // The title's palette is the record of which colour is taken; the first colour that no title
    // bears is used. After the second of three panels is removed, the next one gets the second
    // colour again. With fewer than six panels here, one of the six is free.
    QColor colour = kChartColours[0];
    for (const QColor& c : kChartColours) {
        if (std::none_of(m_panels.begin(), m_panels.end(), [&](const Panel& p) {
                return p.title->palette().color(QPalette::WindowText) == c;
            })) {
            colour = c;
            break;
        }
    }

    auto* box = new QWidget(m_chartArea);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    auto* title = new QLabel(box);
    title->setObjectName(QStringLiteral("ChartTitle%1").arg(column + 1));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, colour);
    title->setPalette(pal);
    boxLayout->addWidget(title);
    auto* chart = new LineChart(box);
    chart->setObjectName(QStringLiteral("RecordingChart%1").arg(column + 1));
    chart->setDecimalSeparator(m_separator);
    chart->setBottomLabels(true);
    chart->setTrace(m_recording.seconds, col.values, col.bits, QPen(colour, kLineWidth), m_join);
    if (col.bits)
        chart->leftAxis()->setRange(0, 1);
    // A new chart starts on the span now visible, not on the whole recording, so that it matches
    // the charts already zoomed.
    chart->bottomAxis()->setRange(m_span.from, m_span.to);
    // Qt reports moves without a pressed button only to widgets that track the mouse, and the
    // cursor depends on those moves.
    chart->setMouseTracking(true);
    chart->setMinimumHeight(60);
    chart->installEventFilter(this);
    boxLayout->addWidget(chart, 1);
    m_hint->hide();
    m_chartLayout->addWidget(box, 1);
    // The panel must be in the list before the next two calls, which work through m_panels: they
    // align the new chart with the others and give its title the first text.
    m_panels.push_back({column, box, title, chart});
    alignCharts();
    showCursor();
}

void RecordingViewer::removePanel(int column)
{
    const auto it =
        std::find_if(m_panels.begin(), m_panels.end(), [&](const Panel& p) { return p.column == column; });
    if (it == m_panels.end())
        return;
    // Deleting the box deletes the title and the chart in it and takes it out of the layout. It
    // has to come before the erase, which invalidates the iterator.
    delete it->box;
    m_panels.erase(it);
    m_hint->setVisible(m_panels.empty());
    alignCharts();
}

// At the limit the unchecked rows are disabled while the checked ones stay usable, so that one can
// be cleared to make room. Below it every row is enabled again.
void RecordingViewer::limitChecks()
{
    const bool full = static_cast<int>(m_panels.size()) >= kMaxCharts;
    // Setting flags counts as a change of the item; unblocked, it would call itemChanged, which
    // calls this method again.
    const QSignalBlocker quiet(m_columns);
    for (int i = 0; i < m_columns->count(); ++i) {
        QListWidgetItem* item = m_columns->item(i);
        const bool checkable = !full || item->checkState() == Qt::Checked;
        item->setFlags(checkable ? (Qt::ItemIsEnabled | Qt::ItemIsUserCheckable) : Qt::NoItemFlags);
    }
}

// Gives all charts the same left edge, so that one moment stands at the same x in each. The
// minimum is first reset to 0 to measure what each chart needs by itself; otherwise the column
// could widen but never narrow. Left edges of 38 and 52 pixels give both charts a minimum of 52.
void RecordingViewer::alignCharts()
{
    int column = 0;
    for (const Panel& p : m_panels) {
        p.chart->setMinimumLabelColumn(0);
        column = std::max(column, p.chart->chartLayout().plot.left());
    }
    for (const Panel& p : m_panels)
        p.chart->setMinimumLabelColumn(column);
}

void RecordingViewer::setSpan(TimeSpan span)
{
    // A zoom by 1.0 about the span's own start puts a span from any caller through the same limits
    // as a wheel zoom. The comparison follows it, so a request that ends on the present span
    // redraws nothing.
    span = zoomSpan(span, span.from, 1.0, m_whole, kShortestSpan);
    if (span == m_span)
        return;
    m_span = span;
    for (const Panel& p : m_panels)
        p.chart->bottomAxis()->setRange(m_span.from, m_span.to);
    showSpan();
}

void RecordingViewer::showSpan()
{
    const bool whole = m_span == m_whole;
    m_spanLabel->setText(QStringLiteral("Видно: %1 — %2%3")
                             .arg(secondsLabel(m_span.from, m_separator),
                                  secondsLabel(m_span.to, m_separator),
                                  whole ? QString() : QStringLiteral(" (двойной щелчок — вся запись)")));
}

void RecordingViewer::showAll()
{
    setSpan(m_whole);
}

// Mouse moves that stay on one row stop here, without rewriting the titles. A row outside the
// recording is ignored too, so once set the cursor never goes back to -1.
void RecordingViewer::setCursorRow(int row)
{
    if (row < 0 || row >= m_recording.rowCount() || row == m_cursorRow)
        return;
    m_cursorRow = row;
    showCursor();
}

void RecordingViewer::showCursor()
{
    const bool at = m_cursorRow >= 0;
    // Keeps -1 from turning into a huge index. The 0 used instead is not read, because the values
    // are looked up only when a row is set; an empty recording is thus never indexed.
    const std::size_t row = static_cast<std::size_t>(std::max(0, m_cursorRow));
    m_cursorLabel->setText(
        at ? QStringLiteral("Курсор: %1 от начала").arg(secondsLabel(m_recording.seconds[row], m_separator))
           : QStringLiteral(
                 "Курсор покажет время и значения; колесо мыши — масштаб, перетаскивание — сдвиг."));
    for (const Panel& p : m_panels) {
        const RecordingColumn& col = m_recording.columns[static_cast<std::size_t>(p.column)];
        p.chart->setCursorX(at ? std::optional<double>(m_recording.seconds[row]) : std::nullopt);
        p.title->setText(at ? QStringLiteral("%1: %2").arg(
                                  col.title, recordingValueText(col, col.values[row], m_separator))
                            : col.title);
    }
}

// Returning true keeps an event from the chart; only resizes and events not handled here go on to
// it.
bool RecordingViewer::eventFilter(QObject* watched, QEvent* event)
{
    auto* chart = qobject_cast<LineChart*>(watched);
    if (!chart)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Qt counts 120 units to a wheel notch. Two notches forward give 0.8 * 0.8 = 0.64 of the
        // span, one back gives 1 / 0.8 = 1.25 times it, and a touchpad's 30 units count as a
        // quarter notch.
        const double notches = wheel->angleDelta().y() / 120.0;
        if (notches != 0) {
            const double anchor = chart->xAt(static_cast<int>(std::lround(wheel->position().x())));
            setSpan(zoomSpan(m_span, anchor, std::pow(kZoomPerNotch, notches), m_whole, kShortestSpan));
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            m_dragFrom = static_cast<int>(std::lround(mouse->position().x()));
            // Every move is reckoned from this span and the press position, not from the previous
            // move, so rounding does not add up and a drag past the recording's end can be drawn
            // back.
            m_dragSpan = m_span;
            chart->setCursor(Qt::ClosedHandCursor);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        chart->unsetCursor();
        return true;
    // Qt sends this in place of the second press, so no drag begins with it.
    case QEvent::MouseButtonDblClick:
        m_dragging = false;
        showAll();
        return true;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int x = static_cast<int>(std::lround(mouse->position().x()));
        if (m_dragging && (mouse->buttons() & Qt::LeftButton)) {
            // A 60 s span on a plot 600 pixels wide makes 0.1 s a pixel; dragging 50 pixels to the
            // right asks for a shift of -5 s, towards earlier times. The max avoids a division by
            // zero on a plot without width.
            const double perPixel = m_dragSpan.length() / std::max(1, chart->chartLayout().plot.width());
            setSpan(panSpan(m_dragSpan, -(x - m_dragFrom) * perPixel, m_whole));
        }
        // Comes after the pan, so that the pointer's time is taken from the span now set.
        setCursorRow(nearestRow(m_recording.seconds, chart->xAt(x)));
        return true;
    }
    case QEvent::Resize:
        // The filter sees the event before the chart does, so the alignment waits until the chart
        // has handled its new size.
        QTimer::singleShot(0, this, [this] { alignCharts(); });
        return false;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace ketrel

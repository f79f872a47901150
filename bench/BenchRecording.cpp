// A one-hour recording of both records (a row every 400 ms) opened in the viewer, and the viewer's
// frames while it zooms and pans: the time to read the file, to build the window, and to paint the
// six charts of one frame.
#include "app/RecordingViewer.h"
#include "bench/Median.h"
#include "livedata/LineChart.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

using namespace ketrel;

namespace
{

// As many columns as both records of the sample parameter file give, a third of them bits.
constexpr int kColumns = 123;
constexpr int kRows = 9000;
constexpr double kRowSeconds = 0.4;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QByteArray makeRecording()
{
    std::string text = "time,seconds";
    for (int c = 0; c < kColumns; ++c)
        text += c % 3 == 2 ? ",Флаг " + std::to_string(c) : ",\"Параметр " + std::to_string(c) + ", ед\"";
    text += '\n';
    char cell[64];
    for (int r = 0; r < kRows; ++r) {
        const double t = 0.01 + r * kRowSeconds;
        const int ms = static_cast<int>(std::lround(t * 1000));
        std::snprintf(cell, sizeof cell, "2026-12-25T02:%02d:%02d.%03d+00:00,%d.%03d", (ms / 60000) % 60,
                      (ms / 1000) % 60, ms % 1000, ms / 1000, ms % 1000);
        text += cell;
        // A lost link now and then: a row of markers.
        const bool lost = r % 500 == 499;
        for (int c = 0; c < kColumns; ++c) {
            if (lost) {
                text += ",----";
            } else if (c % 3 == 2) {
                text += (r / (7 + c)) % 2 ? ",да" : ",нет";
            } else {
                const double v = 50 + 40 * std::sin(t / (5.0 + c)) + 5 * std::sin(t * 1.7);
                std::snprintf(cell, sizeof cell, c % 2 ? ",%.2f" : ",%.0f", v);
                text += cell;
            }
        }
        text += '\n';
    }
    return QByteArray::fromStdString(text);
}

struct Frames {
    double median;
    double worst;
};

Frames paintFrames(RecordingViewer& viewer, const std::vector<TimeSpan>& spans)
{
    std::vector<QImage> images;
    for (std::size_t i = 0; i < viewer.chartColumns().size(); ++i)
        images.emplace_back(viewer.chart(static_cast<int>(i))->size(), QImage::Format_RGB32);
    std::vector<double> took;
    int row = 0;
    for (const TimeSpan& span : spans) {
        const auto start = Clock::now();
        viewer.setSpan(span);
        // The mouse moves as it zooms and drags: the cursor's row and texts change every frame.
        row = (row + 97) % viewer.recording().rowCount();
        viewer.setCursorRow(row);
        for (std::size_t i = 0; i < images.size(); ++i) {
            QPainter p(&images[i]);
            viewer.chart(static_cast<int>(i))->paint(p);
        }
        took.push_back(millisecondsSince(start));
    }
    return {bench::median(took), *std::max_element(took.begin(), took.end())};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray bytes = makeRecording();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hour.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    std::printf("recording: %d rows x %d columns, %.1f MB\n", kRows, kColumns,
                static_cast<double>(bytes.size()) / 1e6);

    std::vector<double> reads;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        const Recording r = loadRecording(path);
        reads.push_back(millisecondsSince(start));
    }
    std::printf("read the file:                %7.1f ms (median of 5)\n", bench::median(reads));

    // What the user waits for: the file read, the window built with its first charts and painted.
    const auto start = Clock::now();
    RecordingViewer* viewer = RecordingViewer::open(path);
    if (!viewer)
        return 1;
    for (int c = 0; static_cast<int>(viewer->chartColumns().size()) < RecordingViewer::kMaxCharts; ++c) {
        if (c % 3 != 2 || c == 2)
            viewer->findChild<QListWidget*>(QStringLiteral("ColumnList"))
                ->item(c)
                ->setCheckState(Qt::Checked);
    }
    viewer->repaint();
    QApplication::processEvents();
    std::printf("open with six charts, shown:  %7.1f ms\n", millisecondsSince(start));

    const TimeSpan whole = viewer->span();
    std::vector<TimeSpan> zooms;
    TimeSpan s = whole;
    // The wheel from the whole hour into a second, then out again, about a point a third in.
    const double anchor = whole.from + whole.length() / 3;
    for (int i = 0; i < 40; ++i)
        zooms.push_back(s = zoomSpan(s, anchor, 0.8, whole, 1.0));
    for (int i = 0; i < 40; ++i)
        zooms.push_back(s = zoomSpan(s, anchor, 1.25, whole, 1.0));
    std::vector<TimeSpan> pans;
    // A minute in view dragged across the hour, 10 s at a time.
    for (TimeSpan m{whole.from, whole.from + 60}; m.to <= whole.to; m = panSpan(m, 10, whole)) {
        pans.push_back(m);
        if (m.to == whole.to)
            break;
    }
    std::vector<TimeSpan> wholes(20, whole);

    const Frames w = paintFrames(*viewer, wholes);
    const Frames z = paintFrames(*viewer, zooms);
    const Frames p = paintFrames(*viewer, pans);
    std::printf(
        "frame of six charts, whole hour, cursor moving: median %5.2f ms, worst %5.2f ms (%zu frames)\n",
        w.median, w.worst, wholes.size());
    std::printf(
        "frame of six charts, zooming:                  median %5.2f ms, worst %5.2f ms (%zu frames)\n",
        z.median, z.worst, zooms.size());
    std::printf(
        "frame of six charts, panning a minute:         median %5.2f ms, worst %5.2f ms (%zu frames)\n",
        p.median, p.worst, pans.size());
    viewer->close();
    return 0;
}

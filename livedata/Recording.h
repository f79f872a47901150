#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <limits>
#include <stdexcept>
#include <vector>

namespace ketrel
{

// One parameter column of a recording: a value per row, NaN where the row has none ("----" when its
// record was not read, empty when the unit gave no value).
struct RecordingColumn {
    QString title;
    // Every value is "да" or "нет" (1 and 0): drawn as steps, shown as the words.
    bool bits = false;
    std::vector<double> values;
};

// Why reading stopped before the end of the file; the rows before that line are kept.
enum class RecordingStop {
    None,
    CutOff,     // the last row has no line end: the writer was stopped in the middle of it
    FieldCount, // a row with more or fewer fields than the header
    BadTime,    // the seconds are not a number, or go back
};

struct Recording {
    // The wall-clock time of the first row as written ("2026-12-25T02:12:25.038+00:00").
    QString startedAt;
    // Seconds since the start of the recording, one per row, never decreasing.
    std::vector<double> seconds;
    std::vector<RecordingColumn> columns;
    RecordingStop stop = RecordingStop::None;
    // The file's line (from 1) where reading stopped; 0 when it read to the end.
    int stopLine = 0;

    int rowCount() const { return static_cast<int>(seconds.size()); }
};

class RecordingError : public std::runtime_error
{
public:
    enum class Kind {
        CannotOpen,
        Empty,   // nothing in the file
        Foreign, // the first line is not our header ("time", "seconds", titles)
        NoRows,  // a header and no complete row
    };
    RecordingError(Kind kind, const QString& detail = QString());
    Kind kind() const { return m_kind; }
    // The system's reason where it gave one (CannotOpen).
    const QString& detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

// The CSV that live-data recording writes (UTF-8, RFC 4180 quoting, '\n' or "\r\n" line ends).
// Throws RecordingError when nothing can be shown.
Recording parseRecording(const QByteArray& text);
Recording loadRecording(const QString& path);

// A value as the recording's cell showed it, with the given separator; "----" for a gap.
QString recordingValueText(const RecordingColumn& column, double value, QChar decimalSeparator);

// The row whose time is nearest t (the earlier one on a tie); -1 for no rows.
int nearestRow(const std::vector<double>& seconds, double t);

// The part of the time axis in view.
struct TimeSpan {
    double from = 0;
    double to = 0;
    double length() const { return to - from; }
    bool operator==(const TimeSpan& o) const { return from == o.from && to == o.to; }
};

// The whole recording; a single row or rows all at one time get a second around them.
TimeSpan wholeSpan(const std::vector<double>& seconds);
// Scaled by factor (< 1 zooms in) about anchor, which stays where it is on the screen, kept inside
// whole and no shorter than minimum.
TimeSpan zoomSpan(TimeSpan span, double anchor, double factor, TimeSpan whole, double minimum);
// Moved by delta seconds, stopping at the ends of whole.
TimeSpan panSpan(TimeSpan span, double delta, TimeSpan whole);

struct TracePoint {
    double x;
    double y;
    bool operator==(const TracePoint& o) const { return x == o.x && y == o.y; }
};
// Points drawn as one line; a gap ends a run.
using TraceRun = std::vector<TracePoint>;

// Rows further apart than this had nothing read between them (a page that reads nothing, a
// reconnect): five times the usual step between rows, and at least 2 s.
double longestJoin(const std::vector<double>& seconds);

// The rows within span (and one either side, so the line runs to the edges) reduced to at most four
// points per pixel column of pixels: the first, the lowest, the highest and the last, in time order,
// which draw the same picture as every point. NaN values are gaps, and so is the time between two
// rows further apart than join. For steps each value holds until the next row's time.
std::vector<TraceRun> decimateTrace(const std::vector<double>& x, const std::vector<double>& y, TimeSpan span,
                                    int pixels, bool steps,
                                    double join = std::numeric_limits<double>::infinity());

} // namespace ketrel

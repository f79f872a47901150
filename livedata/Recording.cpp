/*
 * Turns the CSV text of a recording into columns of numbers and does the arithmetic for showing
 * them on a time axis. loadRecording hands a file's bytes to parseRecording, which pulls records
 * from CsvCursor, checks the header and sorts cells into gaps, yes/no values and numbers. A bad
 * row ends the reading, and without a good row before it an error is thrown. The row number is the
 * shared index: seconds and every column's values grow together. The remaining functions keep no
 * state; they clamp spans to the whole recording and thin the rows in view for drawing.
 */
#include "livedata/Recording.h"

#include "livedata/Decoding.h"
#include "platform/NumberText.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ketrel
{

RecordingError::RecordingError(Kind kind, const QString& detail)
    : std::runtime_error("recording cannot be shown"), m_kind(kind), m_detail(detail)
{
}

namespace
{

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// One CSV record at a time over the whole text. Fields are views into the text, or into the one
// buffer of unquoted text when a field was quoted.
class CsvCursor
{
public:
    explicit CsvCursor(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    int line() const { return m_line; }

    // Reads one record into fields; false when it ran into the end of the text before its line end
    // (an open quote, or no '\n' after the last field).
    bool next(std::vector<std::string_view>& fields)
    {
        fields.clear();
        m_quoted.clear();
        // Unquoted text cannot be longer than what is left to read, so the appends in quotedField
        // do not move the buffer. The views handed out last until the next call, which clears it.
        m_quoted.reserve(m_text.size() - m_pos);
        for (;;) {
            if (m_pos < m_text.size() && m_text[m_pos] == '"') {
                if (!quotedField(fields))
                    return false;
                // What follows the closing quote up to the delimiter ("\r", or text that is not
                // ours) is not part of the field.
                m_pos = std::min(m_text.find_first_of(",\n", m_pos), m_text.size());
            } else {
                const std::size_t end = std::min(m_text.find_first_of(",\n", m_pos), m_text.size());
                std::string_view f = m_text.substr(m_pos, end - m_pos);
                if (!f.empty() && f.back() == '\r')
                    f.remove_suffix(1);
                fields.push_back(f);
                m_pos = end;
            }
            if (m_pos >= m_text.size())
                return false;
            // A comma goes round again even when '\n' follows it, so "a,\n" gives two fields, the
            // second empty.
            if (m_text[m_pos++] == '\n') {
                ++m_line;
                return true;
            }
        }
    }

private:
    bool quotedField(std::vector<std::string_view>& fields)
    {
        const std::size_t start = m_quoted.size();
        ++m_pos;
        for (;;) {
            const std::size_t q = m_text.find('"', m_pos);
            if (q == std::string_view::npos)
                return false;
            const std::string_view part = m_text.substr(m_pos, q - m_pos);
            m_line += static_cast<int>(std::count(part.begin(), part.end(), '\n'));
            m_quoted.append(part);
            m_pos = q + 1;
            // A doubled quote stands for one: "a""b" appends a, then a quote, then b, and the
            // field is a"b.
            if (m_pos < m_text.size() && m_text[m_pos] == '"') {
                m_quoted += '"';
                ++m_pos;
                continue;
            }
            // The buffer was reserved for the rest of the text: earlier views into it stay valid.
            fields.push_back(std::string_view(m_quoted).substr(start));
            return true;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 1;
    std::string m_quoted;
};

const std::string kYes = yesText().toStdString();
const std::string kNo = noText().toStdString();
const std::string kNotPolled = notPolledText().toStdString();

// A number in the point form we write, or with a comma where a recording was written with the
// user's separator; nullopt for any other text.
std::optional<double> numberOf(std::string_view f)
{
    char buf[64];
    if (f.empty() || f.size() >= sizeof buf)
        return std::nullopt;
    std::copy(f.begin(), f.end(), buf);
    std::replace(buf, buf + f.size(), ',', '.');
    const char* first = buf;
    if (*first == '+')
        ++first;
    double v = 0;
    const auto res = std::from_chars(first, buf + f.size(), v);
    // The number must fill the whole text: "1,234.5" becomes "1.234.5", parsing stops at the
    // second point, and the result is nullopt. isfinite turns away "inf" and "nan", which
    // from_chars accepts.
    if (res.ec != std::errc() || res.ptr != buf + f.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

enum class CellKind { Gap, Bit, Number };

CellKind cell(std::string_view f, double& value)
{
    if (f.empty() || f == kNotPolled) {
        value = kGap;
        return CellKind::Gap;
    }
    if (f == kYes || f == kNo) {
        value = f == kYes ? 1.0 : 0.0;
        return CellKind::Bit;
    }
    const std::optional<double> v = numberOf(f);
    value = v ? *v : kGap;
    return v ? CellKind::Number : CellKind::Gap;
}

} // namespace

Recording parseRecording(const QByteArray& bytes)
{
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // A UTF-8 byte order mark would otherwise stick to the first field, and "time" would not
    // match.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw RecordingError(RecordingError::Kind::Empty);

    CsvCursor csv(text);
    std::vector<std::string_view> fields;
    const bool headerWhole = csv.next(fields);
    // Foreign is tested before the missing line end: "hello" alone is Foreign, while
    // "time,seconds" alone is NoRows.
    if (fields.size() < 2 || fields[0] != "time" || fields[1] != "seconds")
        throw RecordingError(RecordingError::Kind::Foreign);
    if (!headerWhole)
        throw RecordingError(RecordingError::Kind::NoRows);

    Recording rec;
    const std::size_t width = fields.size();
    rec.columns.resize(width - 2);
    for (std::size_t c = 2; c < width; ++c)
        rec.columns[c - 2].title =
            QString::fromUtf8(fields[c].data(), static_cast<qsizetype>(fields[c].size()));
    // At most a row a line end: a cheap pass that spares the columns their regrowth.
    const std::size_t rowsGuess = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    rec.seconds.reserve(rowsGuess);
    for (RecordingColumn& col : rec.columns)
        col.values.reserve(rowsGuess);
    std::vector<bool> sawBit(width, false);
    std::vector<bool> sawNumber(width, false);

    while (!csv.atEnd()) {
        // Taken before next() moves on, so a record that spans several lines is reported by its
        // first.
        const int line = csv.line();
        const bool whole = csv.next(fields);
        if (!whole) {
            rec.stop = RecordingStop::CutOff;
            rec.stopLine = line;
            break;
        }
        // A blank line is one empty field, while a row has at least two; it is skipped rather than
        // taken for a wrong field count.
        if (fields.size() == 1 && fields[0].empty())
            continue;
        if (fields.size() != width) {
            rec.stop = RecordingStop::FieldCount;
            rec.stopLine = line;
            break;
        }
        const std::optional<double> t = numberOf(fields[1]);
        // Equal times pass, a step back does not: nearestRow and decimateTrace use binary searches
        // that need ordered times. The test comes before anything is stored, so the vectors stay
        // equal in length.
        if (!t || (!rec.seconds.empty() && *t < rec.seconds.back())) {
            rec.stop = RecordingStop::BadTime;
            rec.stopLine = line;
            break;
        }
        if (rec.seconds.empty())
            rec.startedAt = QString::fromUtf8(fields[0].data(), static_cast<qsizetype>(fields[0].size()));
        rec.seconds.push_back(*t);
        for (std::size_t c = 2; c < width; ++c) {
            double v = 0;
            const CellKind kind = cell(fields[c], v);
            sawBit[c] = sawBit[c] || kind == CellKind::Bit;
            sawNumber[c] = sawNumber[c] || kind == CellKind::Number;
            rec.columns[c - 2].values.push_back(v);
        }
    }
    if (rec.seconds.empty())
        throw RecordingError(RecordingError::Kind::NoRows);
    // One number makes the whole column numeric, its yes and no cells then reading 1 and 0. Gaps
    // do not count either way, and a column of gaps alone is not bits.
    for (std::size_t c = 2; c < width; ++c)
        rec.columns[c - 2].bits = sawBit[c] && !sawNumber[c];
    return rec;
}

Recording loadRecording(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw RecordingError(RecordingError::Kind::CannotOpen, file.errorString());
    return parseRecording(file.readAll());
}

QString recordingValueText(const RecordingColumn& column, double value, QChar decimalSeparator)
{
    // Tested first because NaN != 0 is true, and a gap in a bits column would read as yes.
    if (std::isnan(value))
        return notPolledText();
    if (column.bits)
        return value != 0 ? yesText() : noText();
    return numberText(value, decimalSeparator);
}

int nearestRow(const std::vector<double>& seconds, double t)
{
    if (seconds.empty())
        return -1;
    const auto after = std::lower_bound(seconds.begin(), seconds.end(), t);
    if (after == seconds.begin())
        return 0;
    if (after == seconds.end())
        return static_cast<int>(seconds.size()) - 1;
    // For times 0, 1, 3 and t = 2 both neighbours are 1 away, and <= picks the earlier, row 1.
    const auto before = after - 1;
    return static_cast<int>((t - *before <= *after - t ? before : after) - seconds.begin());
}

TimeSpan wholeSpan(const std::vector<double>& seconds)
{
    if (seconds.empty())
        return {0, 1};
    if (seconds.back() <= seconds.front())
        return {seconds.front() - 0.5, seconds.front() + 0.5};
    return {seconds.front(), seconds.back()};
}

namespace
{

TimeSpan keptInside(TimeSpan span, TimeSpan whole)
{
    // The length is cut to whole first, since std::clamp needs its lower bound not above the
    // upper. A span that sticks out is moved, not shortened: 90..120 in 0..100 becomes 70..100.
    const double length = std::min(span.length(), whole.length());
    double from = std::clamp(span.from, whole.from, whole.to - length);
    return {from, from + length};
}

} // namespace

TimeSpan zoomSpan(TimeSpan span, double anchor, double factor, TimeSpan whole, double minimum)
{
    if (span.length() <= 0 || !(factor > 0))
        return keptInside(span, whole);
    const double length =
        std::clamp(span.length() * factor, std::min(minimum, whole.length()), whole.length());
    // The ratio comes from the clamped length, not from factor, so the anchor also holds at the
    // length limits. Span 10..30 about 15 by 0.5 gives length 10 and from = 15 - 5 * 0.5 = 12.5:
    // the anchor is a quarter of the way in before and after.
    const double from = anchor - (anchor - span.from) * (length / span.length());
    return keptInside({from, from + length}, whole);
}

TimeSpan panSpan(TimeSpan span, double delta, TimeSpan whole)
{
    return keptInside({span.from + delta, span.to + delta}, whole);
}

// The median is used so that a few long pauses do not raise the limit: times 0, 1, 2, 3, 60 have
// steps 1, 1, 1, 57, the middle one is 1, and the result is 5.
double longestJoin(const std::vector<double>& seconds)
{
    constexpr double kShortest = 2.0;
    if (seconds.size() < 2)
        return kShortest;
    std::vector<double> steps;
    steps.reserve(seconds.size() - 1);
    for (std::size_t i = 1; i < seconds.size(); ++i)
        steps.push_back(seconds[i] - seconds[i - 1]);
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return std::max(kShortest, 5 * *middle);
}

std::vector<TraceRun> decimateTrace(const std::vector<double>& x, const std::vector<double>& y, TimeSpan span,
                                    int pixels, bool steps, double join)
{
    std::vector<TraceRun> runs;
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0 || pixels <= 0)
        return runs;
    const double length = span.length() > 0 ? span.length() : 1.0;
    // One row beyond each end, so that the line leaves the plot at its edges instead of stopping short.
    std::size_t first = static_cast<std::size_t>(
        std::lower_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), span.from) - x.begin());
    std::size_t last = static_cast<std::size_t>(
        std::upper_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), span.to) - x.begin());
    // lower_bound found the first row in view, so one back is the row before it. last needs no
    // such step: upper_bound already points at the first row past the span, and the loop includes
    // it.
    if (first > 0)
        --first;
    if (last >= n)
        last = n - 1;
    if (first > last)
        return runs;

    auto column = [&](double at) {
        // Rows outside the span get -1 or pixels, columns of their own, and so do not merge with
        // the edge pixels. Clamping before the cast keeps a far-off row within the range of long.
        const double k = std::floor((at - span.from) / length * pixels);
        return static_cast<long>(std::clamp(k, -1.0, static_cast<double>(pixels)));
    };
    TraceRun run;
    auto add = [&](std::size_t i) {
        if (steps && !run.empty() && run.back().y != y[i])
            run.push_back({x[i], run.back().y});
        run.push_back({x[i], y[i]});
    };
    bool open = false;
    long bucket = 0;
    std::size_t bFirst = 0, bLow = 0, bHigh = 0, bLast = 0;
    auto flush = [&] {
        if (!open)
            return;
        // The picks are row numbers, so sorting puts them in time order and equal ones side by
        // side, where duplicates are dropped. Values 3, 1, 5, 5, 2 in one pixel column give rows
        // 0, 1, 2, 4.
        std::size_t picks[] = {bFirst, bLow, bHigh, bLast};
        std::sort(std::begin(picks), std::end(picks));
        for (std::size_t k = 0; k < 4; ++k) {
            if (k == 0 || picks[k] != picks[k - 1])
                add(picks[k]);
        }
        open = false;
    };
    auto endRun = [&] {
        flush();
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    };

    for (std::size_t i = first; i <= last; ++i) {
        if (std::isnan(y[i])) {
            // The pending points go in first, so that run.back() is the last value before the gap;
            // a step line holds that value up to the gap's time.
            flush();
            if (steps && !run.empty())
                run.push_back({x[i], run.back().y});
            endRun();
            continue;
        }
        if (!run.empty() || open) {
            if (x[i] - x[bLast] > join)
                endRun();
        }
        const long k = column(x[i]);
        if (open && k != bucket)
            flush();
        if (!open) {
            open = true;
            bucket = k;
            bFirst = bLow = bHigh = i;
        }
        if (y[i] < y[bLow])
            bLow = i;
        if (y[i] > y[bHigh])
            bHigh = i;
        bLast = i;
    }
    endRun();
    return runs;
}

} // namespace ketrel

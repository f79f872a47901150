/*
 * Draws a line chart in two layers: a cached pixmap with background, grid and labels, and over it
 * either the short coloured series or a long decimated trace. Changes to the series, the trace or
 * an axis range go through changed(), which drops the cached automatic range and asks for a
 * repaint. paint() then compares a key of everything the pixmap depends on and rebuilds layout and
 * pixmap only when it differs. Layout, lines and xAt share one inset, so grid, points and cursor
 * columns line up.
 */
#include "livedata/LineChart.h"

#include "platform/NumberText.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ketrel
{

const QColor LineChart::kSeriesColour(255, 128, 128);

namespace
{

constexpr double kBottomMax = 25;
// Used while the bottom axis has no labels: 0 to 25 in at most five parts gives a step of 5 and
// grid lines at 0, 5 and so on up to 25.
constexpr int kBottomIntervals = 5;
constexpr int kLabelPad = 3;
// Labels closer than one and a half lines run into each other.
constexpr double kLabelSpacing = 1.6;
// Time labels under the plot want about this much room each ("1234.5" and air).
constexpr int kBottomLabelSpacing = 80;

// Where a point of the series falls in the plot; the time axis runs from the right edge.
struct PlotMap {
    ValueRange values;
    ValueRange across;
    double top;
    double bottom;
    double l;
    double r;
    int inset;

    // valueToPixel puts the low end of a range at its second edge, here the right one. Subtracting
    // from l + r mirrors that, so x grows to the right: with l = 40, r = 240 and an inset of 2,
    // the low end lands on 42.
    double x(double t) const { return l + r - valueToPixel(t, across, l, r, inset); }
    double y(double v) const { return valueToPixel(v, values, top, bottom, inset); }
};

PlotMap plotMap(const QRect& plot, const ValueRange& values, const ValueRange& across, int inset)
{
    // The far edges are start plus size, as in chartLayout. QRect::bottom() and right() give the
    // last pixel inside, one less, and would shift the line against the grid.
    return PlotMap{values,
                   across,
                   static_cast<double>(plot.top()),
                   static_cast<double>(plot.top() + plot.height()),
                   static_cast<double>(plot.left()),
                   static_cast<double>(plot.left() + plot.width()),
                   inset};
}

} // namespace

void LineSeries::append(double x, double y, const QColor& colour)
{
    m_points.push_back({x, y, colour});
    m_chart->changed();
}

void LineSeries::setY(int k, double y)
{
    // at() throws for an index outside the series, a negative one included, since it turns into a
    // huge unsigned number. The chart is then not notified.
    m_points.at(static_cast<std::size_t>(k)).y = y;
    m_chart->changed();
}

void LineSeries::clear()
{
    m_points.clear();
    m_chart->changed();
}

QList<QPointF> LineSeries::points() const
{
    QList<QPointF> out;
    out.reserve(count());
    for (const Point& p : m_points)
        out.append(QPointF(p.x, p.y));
    return out;
}

QColor LineSeries::color() const
{
    // An invalid colour is how a point says that it has none of its own.
    if (!m_points.empty() && m_points.back().colour.isValid())
        return m_points.back().colour;
    return m_pen.color();
}

ValueRange ValueAxis::range() const
{
    return m_fixed ? *m_fixed : m_chart->automaticRange();
}

void ValueAxis::setRange(double min, double max)
{
    // Setting the same range again on every tick costs neither a repaint nor the cached automatic
    // range.
    if (m_fixed && m_fixed->min == min && m_fixed->max == max)
        return;
    m_fixed = ValueRange{min, max};
    m_chart->changed();
}

void ValueAxis::setAutomatic()
{
    if (!m_fixed)
        return;
    m_fixed.reset();
    m_chart->changed();
}

LineChart::LineChart(QWidget* parent)
    : QWidget(parent), m_series(this, QPen(kSeriesColour, kLineWidth)), m_left(this, true),
      m_bottom(this, false), m_separator(localeDecimalSeparator())
{
    // Without a fixed range the bottom axis would count as automatic and take its range from the y
    // values.
    m_bottom.m_fixed = ValueRange{0, kBottomMax};
    // Qt no longer clears the background before a paint, so paint() must cover the whole widget.
    // The face pixmap does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void LineChart::setDecimalSeparator(QChar separator)
{
    m_separator = separator;
    // The separator is part of the face key, so a repaint is enough to get new labels.
    update();
}

void LineChart::setTrace(std::vector<double> x, std::vector<double> y, bool steps, const QPen& pen,
                         double join)
{
    // From here on the range and the painting use the trace and ignore the series; no method takes
    // the trace away again.
    m_trace = Trace{std::move(x), std::move(y), steps, pen, join};
    changed();
}

void LineChart::setBottomLabels(bool on)
{
    m_bottom.m_labels = on;
    update();
}

void LineChart::setMinimumLabelColumn(int width)
{
    if (m_minimumColumn == width)
        return;
    m_minimumColumn = width;
    update();
}

void LineChart::setCursorX(std::optional<double> x)
{
    if (m_cursorX == x)
        return;
    m_cursorX = x;
    update();
}

double LineChart::xAt(int column) const
{
    const ChartLayout lay = chartLayout();
    const ValueRange across = m_bottom.range();
    // The inverse of PlotMap::x, with the same insets. With a plot from 40, 200 wide, the range
    // 0..25 covers columns 42 to 238, and column 140 gives 12.5. Columns outside the plot give
    // values beyond the range.
    const double l = lay.plot.left() + kValueInset;
    const double r = lay.plot.left() + lay.plot.width() - kValueInset;
    // A plot no wider than its two insets would make the division below meaningless.
    if (r <= l)
        return across.min;
    return across.min + (column - l) / (r - l) * (across.max - across.min);
}

void LineChart::changed()
{
    // The range is only dropped here and worked out at its next use, so moving all points of a
    // series costs one pass over the values, not one for each point.
    m_automatic.reset();
    update();
}

int LineChart::leftIntervals() const
{
    // With a font 15 pixels high, labels need 24 pixels each, so 240 free pixels allow 10
    // intervals. The lower bounds of 1 keep the divisor and the result usable in a tiny widget.
    const int spacing = static_cast<int>(std::ceil(fontMetrics().height() * kLabelSpacing));
    const int strip = m_bottom.m_labels ? fontMetrics().height() + kLabelPad : 0;
    return std::max(1, (height() - strip) / std::max(1, spacing));
}

ValueRange LineChart::automaticRange() const
{
    if (!m_automatic) {
        std::vector<double> ys;
        if (m_trace) {
            // NaN marks a gap and must stay out of the range, where comparisons with it would not
            // order.
            for (double y : m_trace->y) {
                if (!std::isnan(y))
                    ys.push_back(y);
            }
        } else {
            ys.reserve(m_series.m_points.size());
            for (const LineSeries::Point& p : m_series.m_points)
                ys.push_back(p.y);
        }
        m_automatic = automaticAxisRange(ys, leftIntervals());
    }
    return *m_automatic;
}

ChartLayout LineChart::chartLayout() const
{
    ChartLayout out;
    const QFontMetrics fm = fontMetrics();
    const ValueRange left = m_left.range();
    const std::vector<double> ticks = axisTicks(left, leftIntervals());
    // Labels need the step for their decimals. With fewer than two ticks there is no difference to
    // take, so it is worked out from the range again.
    const double step =
        ticks.size() > 1 ? ticks[1] - ticks[0] : roundStep(left.max - left.min, leftIntervals());

    int labelWidth = 0;
    std::vector<QString> texts;
    for (double t : ticks) {
        texts.push_back(tickText(t, step, m_separator));
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(texts.back()));
    }
    // The padding counts on both sides of the widest label: 30 pixels of text make a column of 36.
    // Without labels only the requested minimum remains.
    const int column = std::max(labelWidth > 0 ? labelWidth + 2 * kLabelPad : 0, m_minimumColumn);
    const int textHeight = fm.height();
    const int strip = m_bottom.m_labels ? textHeight + kLabelPad : 0;
    // A widget smaller than its label areas gets an empty plot, not a negative size; the paint
    // methods then draw no line.
    out.plot = QRect(column, 0, std::max(0, width() - column), std::max(0, height() - strip));

    const double top = out.plot.top();
    const double bottom = out.plot.top() + out.plot.height();
    // Highest value first, as a reader goes down the axis.
    for (std::size_t i = ticks.size(); i-- > 0;) {
        const int y = static_cast<int>(std::lround(valueToPixel(ticks[i], left, top, bottom, kValueInset)));
        out.horizontalGrid.push_back(y);
        // The outermost labels are pushed inwards to stay whole: a tick on row 2 with text 14 high
        // would start at -5 and starts at 0 instead. Its grid line stays on row 2.
        const int labelTop = std::clamp(y - textHeight / 2, 0, std::max(0, out.plot.height() - textHeight));
        out.labels.push_back({texts[i], QRect(kLabelPad, labelTop, labelWidth, textHeight), y});
    }
    const double l = out.plot.left();
    const double r = out.plot.left() + out.plot.width();
    const ValueRange across = m_bottom.range();
    // Labelled ticks get as many intervals as there is room for text: a plot 400 pixels wide
    // allows 5.
    const int acrossIntervals =
        m_bottom.m_labels ? std::max(1, out.plot.width() / kBottomLabelSpacing) : kBottomIntervals;
    const std::vector<double> acrossTicks = axisTicks(across, acrossIntervals);
    const double acrossStep = acrossTicks.size() > 1 ? acrossTicks[1] - acrossTicks[0]
                                                     : roundStep(across.max - across.min, acrossIntervals);
    for (double t : acrossTicks) {
        // The bottom axis runs left to right: the same mapping, mirrored.
        const double x = l + r - valueToPixel(t, across, l, r, kValueInset);
        const int gridX = static_cast<int>(std::lround(x));
        out.verticalGrid.push_back(gridX);
        if (m_bottom.m_labels) {
            const QString text = tickText(t, acrossStep, m_separator);
            const int w = fm.horizontalAdvance(text);
            // The limit is the widget, not the plot, so the first label may reach under the left
            // label column and still be centred on its grid line.
            const int labelLeft = std::clamp(gridX - w / 2, 0, std::max(0, width() - w));
            out.bottomLabels.push_back(
                {text, QRect(labelLeft, out.plot.bottom() + 1 + kLabelPad / 2, w, textHeight), gridX});
        }
    }
    return out;
}

void LineChart::paintFace(QPainter& p, const ChartLayout& lay) const
{
    const QPalette& pal = palette();
    // Fills every pixel first, because a new pixmap starts with undefined content.
    p.fillRect(rect(), pal.color(QPalette::Light));
    p.fillRect(lay.plot, Qt::white);

    const QColor shadow = pal.color(QPalette::Dark);
    p.setPen(QPen(shadow, 1, Qt::DotLine));
    for (int y : lay.horizontalGrid)
        p.drawLine(lay.plot.left(), y, lay.plot.right(), y);
    for (int x : lay.verticalGrid)
        p.drawLine(x, lay.plot.top(), x, lay.plot.bottom());
    p.setPen(QPen(shadow, 1));
    p.drawLine(lay.plot.left(), lay.plot.bottom(), lay.plot.right(), lay.plot.bottom());

    p.setPen(pal.color(QPalette::WindowText));
    p.setFont(font());
    for (const ChartLayout::Label& label : lay.labels)
        p.drawText(label.rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, label.text);
    for (const ChartLayout::Label& label : lay.bottomLabels)
        p.drawText(label.rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, label.text);
}

void LineChart::paint(QPainter& p) const
{
    // The ratio is that of the device being painted on, which need not be this widget's screen.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Whatever chartLayout or paintFace reads must be part of this key. A new input left out would
    // keep showing the old face until something else changed.
    const FaceKey key{size(),
                      m_left.range(),
                      m_bottom.range(),
                      m_bottom.m_labels,
                      m_minimumColumn,
                      font().key(),
                      palette().cacheKey(),
                      m_separator,
                      ratio};
    if (!m_faceKey || !(*m_faceKey == key)) {
        m_faceLayout = chartLayout();
        // The pixmap is sized in device pixels but drawn on in widget coordinates: 300 by 200 at
        // ratio 2 takes 600 by 400 pixels and stays sharp.
        m_face = QPixmap(size() * ratio);
        m_face.setDevicePixelRatio(ratio);
        QPainter face(&m_face);
        paintFace(face, m_faceLayout);
        face.end();
        m_faceKey = key;
    }
    const ChartLayout& lay = m_faceLayout;
    p.drawPixmap(0, 0, m_face);
    if (m_trace) {
        paintTrace(p, lay);
        return;
    }

    const std::vector<LineSeries::Point>& points = m_series.m_points;
    if (points.empty() || lay.plot.isEmpty())
        return;
    const PlotMap map = plotMap(lay.plot, m_left.range(), m_bottom.range(), kValueInset);
    // Whole pixels keep the 2-pixel line exactly 2 pixels high when it runs flat.
    auto at = [&](const LineSeries::Point& pt) {
        return QPointF(std::round(map.x(pt.x)), std::round(map.y(pt.y)));
    };
    auto colourOf = [&](const LineSeries::Point& pt) {
        return pt.colour.isValid() ? pt.colour : m_series.m_pen.color();
    };

    p.save();
    // With a fixed axis range points can lie outside it; the clip keeps them off the labels.
    p.setClipRect(lay.plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen = m_series.m_pen;
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    std::vector<QPointF> xy;
    xy.reserve(points.size());
    for (const LineSeries::Point& pt : points)
        xy.push_back(at(pt));
    // Runs of one colour go as one polyline, so their joins are drawn round.
    std::size_t start = 0;
    // A segment has the colour of the point it leads to, and each run begins at the last point of
    // the one before, so no gap opens between colours. Points coloured A, A, B, B give the
    // polylines 0-1 in A and 1-3 in B. A single point gives no line.
    while (start + 1 < points.size()) {
        const QColor c = colourOf(points[start + 1]);
        std::size_t end = start + 1;
        while (end + 1 < points.size() && colourOf(points[end + 1]) == c)
            ++end;
        pen.setColor(c);
        p.setPen(pen);
        p.drawPolyline(xy.data() + start, static_cast<int>(end - start + 1));
        start = end;
    }
    // A round point no wider than the line is covered by it: drawing 61 of them a tick showed nothing.
    if (LineSeries::kMarkerSize > kLineWidth) {
        p.setPen(Qt::NoPen);
        const double radius = LineSeries::kMarkerSize / 2;
        for (std::size_t i = 0; i < points.size(); ++i) {
            p.setBrush(colourOf(points[i]));
            p.drawEllipse(xy[i], radius, radius);
        }
    }
    p.restore();
}

void LineChart::paintTrace(QPainter& p, const ChartLayout& lay) const
{
    if (lay.plot.isEmpty())
        return;
    const PlotMap map = plotMap(lay.plot, m_left.range(), m_bottom.range(), kValueInset);
    const ValueRange& across = map.across;
    // Only the columns between the insets carry values, so the trace is thinned to that number,
    // and to at least one in a very narrow plot.
    const int pixels = std::max(1, lay.plot.width() - 2 * kValueInset);
    const std::vector<TraceRun> runs = decimateTrace(m_trace->x, m_trace->y, TimeSpan{across.min, across.max},
                                                     pixels, m_trace->steps, m_trace->join);

    p.save();
    p.setClipRect(lay.plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A wide pen is outlined segment by segment, and round joins make that several times dearer:
    // with a point every pixel or two the picture is a dense zigzag, which a hairline draws as well
    // for a tenth of the time.
    QPen pen = m_trace->pen;
    pen.setJoinStyle(Qt::BevelJoin);
    std::size_t points = 0;
    for (const TraceRun& run : runs)
        points += run.size();
    // The limit is one point for every two pixels: at 400 pixels, 200 points keep the given pen
    // and 201 switch to the hairline.
    if (2 * points > static_cast<std::size_t>(pixels))
        pen.setWidth(1);
    p.setPen(pen);
    std::vector<QPointF> xy;
    for (const TraceRun& run : runs) {
        xy.clear();
        for (const TracePoint& pt : run)
            xy.push_back(QPointF(map.x(pt.x), map.y(pt.y)));
        if (xy.size() == 1) {
            // A value alone between two gaps would be no line at all.
            p.setBrush(pen.color());
            p.setPen(Qt::NoPen);
            // The pen width serves as the radius, so the dot is twice as wide as the line. The pen
            // is set again afterwards for the runs that follow.
            p.drawEllipse(xy.front(), pen.widthF(), pen.widthF());
            p.setPen(pen);
        } else {
            p.drawPolyline(xy.data(), static_cast<int>(xy.size()));
        }
    }
    // A cursor outside the visible range is not drawn, though cursorX() still reports it.
    if (m_cursorX && *m_cursorX >= across.min && *m_cursorX <= across.max) {
        // The half pixel aims at the middle of the column, and without antialiasing the line stays
        // one crisp pixel wide.
        const double x = std::round(map.x(*m_cursorX)) + 0.5;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1));
        p.drawLine(QPointF(x, map.top), QPointF(x, map.bottom));
    }
    p.restore();
}

void LineChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p);
}

} // namespace ketrel

#pragma once

#include "livedata/ChartScale.h"
#include "livedata/Recording.h"

#include <QColor>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <limits>
#include <optional>
#include <vector>

class QPainter;

namespace ketrel
{

class LineChart;

// The chart's one line. Each point carries the colour its marker and the segment leading to it
// are drawn in; a point added without one takes the series' colour.
class LineSeries
{
public:
    int count() const { return static_cast<int>(m_points.size()); }
    void append(double x, double y, const QColor& colour = QColor());
    double y(int k) const { return m_points.at(static_cast<std::size_t>(k)).y; }
    void setY(int k, double y);
    void clear();

    QList<QPointF> points() const;
    // The colour the line shows: that of its last point, the series' own while it has none.
    QColor color() const;
    QPen pen() const { return m_pen; }
    bool pointsVisible() const { return true; }
    double markerSize() const { return kMarkerSize; }

    static constexpr double kMarkerSize = 2;

private:
    friend class LineChart;
    explicit LineSeries(LineChart* chart, const QPen& pen) : m_chart(chart), m_pen(pen) {}

    struct Point {
        double x;
        double y;
        QColor colour;
    };
    LineChart* m_chart;
    QPen m_pen;
    std::vector<Point> m_points;
};

// One axis: a fixed range, or (the left axis only) automatic, following the series.
class ValueAxis
{
public:
    double min() const { return range().min; }
    double max() const { return range().max; }
    ValueRange range() const;
    bool isAutomatic() const { return !m_fixed; }
    void setRange(double min, double max);
    void setAutomatic();
    bool labelsVisible() const { return m_labels; }

private:
    friend class LineChart;
    ValueAxis(LineChart* chart, bool labels) : m_chart(chart), m_labels(labels) {}

    LineChart* m_chart;
    bool m_labels;
    std::optional<ValueRange> m_fixed;
};

// Where the chart puts its parts for a size and font; painting and tests read the same layout.
struct ChartLayout {
    QRect plot;
    struct Label {
        QString text;
        QRect rect;
        int y; // the tick's row
    };
    std::vector<Label> labels;
    // Under the plot, when the bottom axis shows labels.
    std::vector<Label> bottomLabels;
    std::vector<int> horizontalGrid;
    std::vector<int> verticalGrid;
};

// The graphs' chart: white plot area, no title or legend, bottom axis fixed 0 to 25 without
// labels, left axis with round labels in the user's decimal separator, dotted grids in the
// button-shadow colour, a 2-pixel line with round 2-pixel points. It does nothing on the mouse.
// A recording's viewer gives it a trace in place of the series, a labelled bottom axis and a cursor.
class LineChart : public QWidget
{
    Q_OBJECT
public:
    explicit LineChart(QWidget* parent = nullptr);

    LineSeries* series() { return &m_series; }
    ValueAxis* leftAxis() { return &m_left; }
    ValueAxis* bottomAxis() { return &m_bottom; }

    void setDecimalSeparator(QChar separator);

    // A long line, drawn decimated to the pixels of the bottom axis's range in place of the series;
    // x ascending, NaN y a gap, as is the space between two x further apart than join; steps for
    // values that hold until the next x.
    void setTrace(std::vector<double> x, std::vector<double> y, bool steps, const QPen& pen,
                  double join = std::numeric_limits<double>::infinity());
    bool hasTrace() const { return m_trace.has_value(); }
    // Round labels under the plot for the bottom axis.
    void setBottomLabels(bool on);
    // Charts one under another line up their plots by giving all the widest label column.
    void setMinimumLabelColumn(int width);
    // A vertical line across the plot at this x.
    void setCursorX(std::optional<double> x);
    std::optional<double> cursorX() const { return m_cursorX; }
    // The x at a widget column under the current layout.
    double xAt(int column) const;
    ChartLayout chartLayout() const;
    void paint(QPainter& painter) const;

    static const QColor kSeriesColour;
    static constexpr int kLineWidth = 2;
    // A line at either end of the left axis is drawn this far inside the plot, whole.
    static constexpr int kValueInset = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class LineSeries;
    friend class ValueAxis;
    void changed();
    int leftIntervals() const;
    ValueRange automaticRange() const;
    void paintTrace(QPainter& painter, const ChartLayout& layout) const;
    // The background, grid and labels change only with the range, size, font or colours: they
    // are drawn once for these and kept.
    struct FaceKey {
        QSize size;
        ValueRange range;
        ValueRange bottom;
        bool bottomLabels = false;
        int minimumColumn = 0;
        QString font;
        qint64 palette = 0;
        QChar separator;
        qreal ratio = 0;
        bool operator==(const FaceKey& o) const
        {
            return size == o.size && range == o.range && bottom == o.bottom &&
                   bottomLabels == o.bottomLabels && minimumColumn == o.minimumColumn && font == o.font &&
                   palette == o.palette && separator == o.separator && ratio == o.ratio;
        }
    };
    void paintFace(QPainter& painter, const ChartLayout& layout) const;

    LineSeries m_series;
    ValueAxis m_left;
    ValueAxis m_bottom;
    QChar m_separator;
    struct Trace {
        std::vector<double> x;
        std::vector<double> y;
        bool steps;
        QPen pen;
        double join;
    };
    std::optional<Trace> m_trace;
    int m_minimumColumn = 0;
    std::optional<double> m_cursorX;
    mutable std::optional<ValueRange> m_automatic;
    mutable std::optional<FaceKey> m_faceKey;
    mutable QPixmap m_face;
    mutable ChartLayout m_faceLayout;
};

} // namespace ketrel

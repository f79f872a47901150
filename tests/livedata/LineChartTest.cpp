// The graphs' chart as a user sees it: painted into images and read back pixel by pixel.
#include "livedata/LineChart.h"

#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

using ketrel::LineChart;

namespace
{

const QColor kRed(255, 0, 0);
const QChar kComma(QLatin1Char(','));

struct Chart {
    LineChart w;
    Chart()
    {
        // The window's face where it is installed: its small sizes come as bitmap strikes, whose
        // glyphs reach past the advance the metrics give.
        static const bool tahoma =
            QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) >= 0;
        QFont f = tahoma ? QFont(QStringLiteral("Tahoma")) : w.font();
        f.setPixelSize(11);
        f.setStyleStrategy(QFont::NoAntialias);
        w.setFont(f);
        w.resize(636, 155);
        w.setDecimalSeparator(kComma);
    }
    void fill(const std::vector<double>& ys, const QColor& colour = kRed)
    {
        w.series()->clear();
        for (std::size_t x = 0; x < ys.size(); ++x)
            w.series()->append(static_cast<double>(x), ys[x], colour);
    }
    void flat(double y, const QColor& colour = kRed) { fill(std::vector<double>(61, y), colour); }
    QImage image()
    {
        QImage img(w.size(), QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        w.paint(p);
        return img;
    }
};

bool reddish(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 170 && qBlue(c) < 170;
}

// Rows of column x in the exact colour.
QList<int> rowsOf(const QImage& img, int x, const QColor& colour)
{
    QList<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        if (img.pixelColor(x, y).rgb() == colour.rgb())
            rows << y;
    }
    return rows;
}

// A plot column away from the vertical grid lines.
int freeColumn(const ketrel::ChartLayout& lay, int near)
{
    for (int x = near;; ++x) {
        bool onGrid = false;
        for (int g : lay.verticalGrid)
            onGrid = onGrid || std::abs(g - x) <= 1;
        if (!onGrid)
            return x;
    }
}

bool hasInk(const QImage& img, const QRect& r, const QColor& background)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y).rgb() != background.rgb())
                return true;
    return false;
}

// Dark pixels of a text drawn on its own, unclipped.
int inkOfText(const QFont& font, const QString& text)
{
    const QFontMetrics fm(font);
    QImage img(fm.horizontalAdvance(text) + 20, fm.height() + 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(10, 10 + fm.ascent(), text);
    p.end();
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += qGray(img.pixel(x, y)) < 128;
    return ink;
}

} // namespace

class LineChartTest : public QObject
{
    Q_OBJECT
private slots:
    // A flat line is exactly two pixels high in the point colour; a point added without a colour
    // takes the series' own.
    void lineColourAndThickness_data()
    {
        QTest::addColumn<QColor>("pointColour");
        QTest::addColumn<QColor>("drawn");
        QTest::newRow("red points") << kRed << kRed;
        QTest::newRow("series colour") << QColor() << QColor(255, 128, 128);
    }
    void lineColourAndThickness()
    {
        QFETCH(QColor, pointColour);
        QFETCH(QColor, drawn);
        Chart c;
        c.w.leftAxis()->setRange(0, 10);
        c.flat(5, pointColour);
        QCOMPARE(c.w.series()->color(), drawn);
        const QImage img = c.image();
        const ketrel::ChartLayout lay = c.w.chartLayout();
        const int row = static_cast<int>(std::lround(ketrel::valueToPixel(
            5, {0, 10}, lay.plot.top(), lay.plot.top() + lay.plot.height(), LineChart::kValueInset)));
        for (int x : {freeColumn(lay, lay.plot.left() + 10), freeColumn(lay, lay.plot.center().x()),
                      freeColumn(lay, lay.plot.right() - 10)})
            QCOMPARE(rowsOf(img, x, drawn), (QList<int>{row - 1, row}));
        // Nothing of the line left of the plot, where the labels are.
        for (int x = 0; x < lay.plot.left(); ++x)
            QVERIFY(rowsOf(img, x, drawn).isEmpty());
    }

    // Empty plot: white with dotted grid lines in the button-shadow colour, and nothing written
    // under it: the bottom axis has no labels, the plot reaches the chart's bottom edge.
    void gridIsDottedAndTheBottomAxisUnlabelled()
    {
        Chart c;
        c.w.leftAxis()->setRange(-40, 215);
        const QImage img = c.image();
        const ketrel::ChartLayout lay = c.w.chartLayout();
        const QColor shadow = c.w.palette().color(QPalette::Dark);
        QCOMPARE(lay.plot.bottom(), 154);
        QCOMPARE(lay.plot.right(), 635);
        QCOMPARE(lay.verticalGrid.size(), std::size_t(6));
        QCOMPARE(lay.horizontalGrid.size(), std::size_t(5));

        for (int y = lay.plot.top(); y < lay.plot.bottom(); ++y) {
            for (int x = lay.plot.left(); x <= lay.plot.right(); ++x) {
                const QColor px = img.pixelColor(x, y);
                QVERIFY2(px == Qt::white || px.rgb() == shadow.rgb(),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
        auto checkDotted = [&](QList<QColor> line) {
            int run = 0;
            int longest = 0;
            int dots = 0;
            for (const QColor& px : line) {
                run = px.rgb() == shadow.rgb() ? run + 1 : 0;
                dots += run == 1;
                longest = std::max(longest, run);
            }
            QVERIFY(dots > 10);
            QVERIFY(longest <= 2);
        };
        for (int y : lay.horizontalGrid) {
            QList<QColor> line;
            for (int x = lay.plot.left() + 4; x < lay.plot.right() - 4; ++x)
                line << img.pixelColor(x, y);
            checkDotted(line);
        }
        for (int x : lay.verticalGrid) {
            QList<QColor> line;
            for (int y = lay.plot.top(); y < lay.plot.bottom(); ++y)
                line << img.pixelColor(x, y);
            checkDotted(line);
        }
    }

    // Round labels, highest first, in the user's separator; each drawn where the layout has it,
    // inside the chart, and nothing else in the label column.
    void labels_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("flatValue");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("fixed -40..215")
            << true << -40.0 << 215.0 << 20.0 << QStringList{"200", "150", "100", "50", "0"};
        QTest::newRow("bit") << true << 0.0 << 1.0 << 1.0
                             << QStringList{"1", "0,8", "0,6", "0,4", "0,2", "0"};
        QTest::newRow("automatic flat")
            << false << 0.0 << 0.0 << 100.0 << QStringList{"110", "105", "100", "95", "90"};
        QTest::newRow("automatic flat fraction")
            << false << 0.0 << 0.0 << -0.5 << QStringList{"0,5", "0", "-0,5", "-1", "-1,5"};
    }
    void labels()
    {
        QFETCH(bool, fixed);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, flatValue);
        QFETCH(QStringList, texts);
        Chart c;
        if (fixed)
            c.w.leftAxis()->setRange(min, max);
        else
            c.w.leftAxis()->setAutomatic();
        c.flat(flatValue);
        const ketrel::ChartLayout lay = c.w.chartLayout();
        QStringList shown;
        int lastY = -1;
        for (const auto& l : lay.labels) {
            shown << l.text;
            QVERIFY(l.y > lastY);
            lastY = l.y;
            QVERIFY(QRect(0, 0, 636, 155).contains(l.rect));
            QVERIFY(l.rect.right() < lay.plot.left());
        }
        QCOMPARE(shown, texts);

        const QImage img = c.image();
        const QColor background = c.w.palette().color(QPalette::Light);
        QRegion text;
        for (const auto& l : lay.labels) {
            // The whole text, not cut at its box: as much ink as the text has drawn on its own.
            const QRect around = l.rect.adjusted(-3, -3, 3, 3) & QRect(0, 0, lay.plot.left(), 155);
            int ink = 0;
            for (int y = around.top(); y <= around.bottom(); ++y)
                for (int x = around.left(); x <= around.right(); ++x)
                    ink += qGray(img.pixel(x, y)) < 128;
            QVERIFY(ink > 0);
            QCOMPARE(ink, inkOfText(c.w.font(), l.text));
            text += around;
        }
        const QRegion column = QRegion(0, 0, lay.plot.left(), 155) - text;
        for (const QRect& r : column)
            QVERIFY(!hasInk(img, r, background));
    }

    // A bit's 1 and 0 lie on the range's ends, yet the line shows whole, clear of the border.
    void bitValueVisibleAtBothEnds_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("1") << 1.0;
        QTest::newRow("0") << 0.0;
    }
    void bitValueVisibleAtBothEnds()
    {
        QFETCH(double, value);
        Chart c;
        c.w.leftAxis()->setRange(0, 1);
        c.flat(value);
        const QImage img = c.image();
        const ketrel::ChartLayout lay = c.w.chartLayout();
        const QList<int> rows = rowsOf(img, freeColumn(lay, lay.plot.center().x()), kRed);
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.front() > lay.plot.top());
        QVERIFY(rows.back() < lay.plot.bottom());
        QVERIFY(value == 1.0 ? rows.front() < 10 : rows.back() > 144);
    }

    // Values beyond a fixed range, and the points right of x = 25, stay inside the plot: painted
    // onto a larger image, nothing red lands outside the chart's plot.
    void outsideTheRangeIsClippedToThePlot()
    {
        Chart c;
        c.w.leftAxis()->setRange(0, 10);
        std::vector<double> ys(61, 5.0);
        for (std::size_t x = 3; x < 8; ++x)
            ys[x] = 50;
        for (std::size_t x = 12; x < 16; ++x)
            ys[x] = -30;
        c.fill(ys);
        const ketrel::ChartLayout lay = c.w.chartLayout();

        const QPoint offset(40, 60);
        QImage big(c.w.width() + 2 * offset.x(), c.w.height() + 2 * offset.y(), QImage::Format_RGB32);
        big.fill(Qt::black);
        QPainter p(&big);
        p.translate(offset);
        c.w.paint(p);
        p.end();
        const QRect plot = lay.plot.translated(offset);
        int inside = 0;
        for (int y = 0; y < big.height(); ++y) {
            for (int x = 0; x < big.width(); ++x) {
                if (!reddish(big.pixel(x, y)))
                    continue;
                QVERIFY2(plot.contains(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                ++inside;
            }
        }
        QVERIFY(inside > 500);
        // The steep flanks to the clipped values reach the plot's top and bottom rows.
        bool top = false;
        bool bottom = false;
        for (int x = plot.left(); x <= plot.right(); ++x) {
            top = top || reddish(big.pixel(x, plot.top()));
            bottom = bottom || reddish(big.pixel(x, plot.bottom()));
        }
        QVERIFY(top);
        QVERIFY(bottom);
    }

    // A recording's bit column over 0..10 s: a step up at 3 s, nothing drawn where its record was
    // not read (5 and 6 s), the time axis labelled under the plot, and the cursor's line.
    void traceStepsGapsTimeLabelsAndCursor()
    {
        Chart c;
        const double gap = std::nan("");
        c.w.setTrace({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 1, 1, gap, gap, 1, 0, 0, 0}, true,
                     QPen(kRed, 2));
        c.w.leftAxis()->setRange(0, 1);
        c.w.bottomAxis()->setRange(0, 10);
        c.w.setBottomLabels(true);
        c.w.setCursorX(8.5);
        const QImage img = c.image();
        const ketrel::ChartLayout lay = c.w.chartLayout();
        const double l = lay.plot.left() + LineChart::kValueInset;
        const double span = lay.plot.width() - 2 * LineChart::kValueInset;
        auto column = [&](double t) { return static_cast<int>(std::lround(l + t / 10 * span)); };
        auto redRows = [&](int x) {
            QList<int> rows;
            for (int y = lay.plot.top(); y <= lay.plot.bottom(); ++y)
                if (reddish(img.pixel(x, y)))
                    rows << y;
            return rows;
        };
        const QList<int> low = redRows(column(1.5));
        const QList<int> high = redRows(column(3.5));
        QVERIFY(!low.isEmpty() && !high.isEmpty());
        QVERIFY(high.last() < low.first());
        // The step: a vertical edge at 3 s from the low line up to the high one.
        const QList<int> edge = redRows(column(3));
        QVERIFY(edge.first() <= high.first() && edge.last() >= low.last());
        // The value holds up to the gap's row, then nothing until the next value.
        QCOMPARE(redRows(column(4.8)), high);
        for (double t : {5.3, 6.0, 6.7})
            QVERIFY2(redRows(column(t)).isEmpty(), qPrintable(QString::number(t)));
        QCOMPARE(redRows(column(7.5)), high);

        // Time labels under the plot, at round seconds.
        QVERIFY(!lay.bottomLabels.empty());
        QStringList texts;
        for (const auto& label : lay.bottomLabels) {
            texts << label.text;
            QVERIFY(label.rect.top() > lay.plot.bottom() && label.rect.bottom() < c.w.height());
        }
        QCOMPARE(texts.first(), QStringLiteral("0"));
        QCOMPARE(texts.last(), QStringLiteral("10"));
        QVERIFY(hasInk(img,
                       QRect(0, lay.plot.bottom() + 1, c.w.width(), c.w.height() - lay.plot.bottom() - 1),
                       c.w.palette().color(QPalette::Light)));

        const QColor text = c.w.palette().color(QPalette::WindowText);
        int cursorRows = 0;
        for (int y = lay.plot.top(); y <= lay.plot.bottom(); ++y)
            cursorRows += img.pixelColor(column(8.5), y) == text;
        QVERIFY(cursorRows > lay.plot.height() * 3 / 4);
    }
};

QTEST_MAIN(LineChartTest)
#include "LineChartTest.moc"

/*
 * Paints the program's small pictures with QPainter at fixed pixel coordinates on transparent
 * pixmaps. Most icons pass a lambda to drawIcon, which owns the canvas and the painter, while
 * writeIcon sets up a smaller canvas itself. The icon functions draw anew at each call; lampPixmap
 * alone keeps its results, in Qt's pixmap cache. All of them need a running GUI application and
 * belong on its main thread, as pixmaps do.
 */
#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace ketrel
{

namespace
{

// The drawing code uses literal coordinates for a 20 x 20 canvas; another size here would crop or
// shift the pictures, not scale them.
constexpr int kIconSize = 20;

QIcon drawIcon(const std::function<void(QPainter&)>& draw)
{
    QPixmap pm(kIconSize, kIconSize);
    // A new pixmap holds undefined pixels, so it is cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // Painting ends before the icon takes its copy, so that no copy is made of a pixmap still
    // being painted.
    p.end();
    return QIcon(pm);
}

// Here x is the mating face, and dir mirrors the plug around it. Facing right at x = 9, the body
// spans 3 to 9, the prongs reach 12, and the cable runs from 3 out past the left edge.
void drawPlug(QPainter& p, qreal x, bool facingRight)
{
    const qreal dir = facingRight ? 1 : -1;
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    p.setBrush(QColor(90, 90, 90));
    const qreal bodyW = 6;
    QRectF body(facingRight ? x - bodyW : x, 6, bodyW, 8);
    p.drawRoundedRect(body, 1.5, 1.5);
    // Prongs on the mating face, cable on the far side.
    p.setPen(QPen(QColor(200, 160, 40), 1.6));
    p.drawLine(QPointF(x, 8), QPointF(x + dir * 3, 8));
    p.drawLine(QPointF(x, 12), QPointF(x + dir * 3, 12));
    p.setPen(QPen(QColor(30, 30, 30), 2));
    const qreal back = facingRight ? body.left() : body.right();
    p.drawLine(QPointF(back, 10), QPointF(back - dir * 4, 10));
}

} // namespace

QIcon settingsIcon()
{
    return drawIcon([](QPainter& p) {
        const QPointF c(10, 10);
        QPainterPath gear;
        constexpr int kTeeth = 8;
        for (int i = 0; i < kTeeth * 2; ++i) {
            // Sixteen steps of 22.5 degrees alternate between tooth (radius 9) and gap (6.5). Step
            // 0 spans -11.25 to 11.25 degrees, and the next starts at the angle where it ended, so
            // the line joining them is the tooth's straight flank.
            const qreal a0 = (i - 0.5) * M_PI / kTeeth;
            const qreal a1 = (i + 0.5) * M_PI / kTeeth;
            const qreal r = (i % 2 == 0) ? 9.0 : 6.5;
            const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
            const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
            if (i == 0)
                gear.moveTo(p0);
            else
                gear.lineTo(p0);
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        // The path's default odd-even fill leaves this inner circle as a hole in the gear.
        gear.addEllipse(c, 2.8, 2.8);
        p.setPen(QPen(QColor(50, 50, 60), 1));
        p.setBrush(QColor(140, 150, 170));
        p.drawPath(gear);
    });
}

QIcon connectIcon()
{
    return drawIcon([](QPainter& p) {
        // The faces stand 3 pixels apart, the length of a prong, so both pairs of prongs overlap
        // between 9 and 12 and the plugs look joined.
        drawPlug(p, 9, true);
        drawPlug(p, 12, false);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 170, 50));
        p.drawEllipse(QPointF(10.5, 17), 2.2, 2.2);
    });
}

QIcon disconnectIcon()
{
    return drawIcon([](QPainter& p) {
        // With the faces at 6 and 15 the prongs end at 9 and 12, which leaves a visible gap for
        // the red stroke to cross.
        drawPlug(p, 6, true);
        drawPlug(p, 15, false);
        p.setPen(QPen(QColor(210, 30, 30), 2));
        p.drawLine(QPointF(8.5, 3), QPointF(12.5, 17));
    });
}

QIcon readAllIcon()
{
    return drawIcon([](QPainter& p) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(Qt::white);
        // Half-pixel coordinates let a one-pixel outline fill whole pixels; on whole coordinates
        // antialiasing would smear it over two.
        p.drawRect(QRectF(2.5, 1.5, 11, 15));
        p.setPen(QPen(QColor(90, 90, 160), 1));
        // Gives three text lines, at y = 5, 8 and 11; the next value, 14, is past the limit.
        for (int y = 5; y <= 13; y += 3)
            p.drawLine(QPointF(4.5, y), QPointF(11.5, y));
        p.setPen(QPen(QColor(40, 40, 40), 2));
        // Partly transparent, so that the text lines show through the lens.
        p.setBrush(QColor(200, 230, 255, 200));
        p.drawEllipse(QPointF(12, 11.5), 4, 4);
        p.drawLine(QPointF(15, 14.5), QPointF(18.5, 18.5));
    });
}

QIcon streamStartIcon()
{
    return drawIcon([](QPainter& p) {
        QPolygonF tri;
        tri << QPointF(5, 3) << QPointF(17, 10) << QPointF(5, 17);
        p.setPen(QPen(QColor(20, 100, 30), 1));
        p.setBrush(QColor(40, 180, 60));
        p.drawPolygon(tri);
    });
}

QIcon streamStopIcon()
{
    return drawIcon([](QPainter& p) {
        p.setPen(QPen(QColor(120, 20, 20), 1));
        p.setBrush(QColor(210, 50, 50));
        p.drawRoundedRect(QRectF(4.5, 4.5, 11, 11), 1.5, 1.5);
    });
}

QIcon aboutIcon()
{
    return drawIcon([](QPainter& p) {
        p.setPen(QPen(QColor(20, 60, 140), 1));
        p.setBrush(QColor(50, 110, 210));
        p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 5.8), 1.5, 1.5);
        p.drawRoundedRect(QRectF(8.7, 8.5, 2.6, 7.5), 1, 1);
    });
}

QIcon recordIcon()
{
    return drawIcon([](QPainter& p) {
        // Brighter towards the top left, like the lamps, so that it reads as a button's dot.
        QRadialGradient shade(QPointF(8, 8), 8);
        // The circle's lower right edge lies about 9.3 pixels from the gradient's centre, beyond
        // its radius of 8, and there keeps the last, darkest colour.
        shade.setColorAt(0, QColor(255, 110, 110));
        shade.setColorAt(1, QColor(200, 20, 20));
        p.setPen(QPen(QColor(120, 10, 10), 1));
        p.setBrush(shade);
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
    });
}

QIcon openRecordingIcon()
{
    return drawIcon([](QPainter& p) {
        QPainterPath folder;
        folder.moveTo(1.5, 4.5);
        folder.lineTo(7, 4.5);
        folder.lineTo(8.5, 6.5);
        folder.lineTo(18.5, 6.5);
        folder.lineTo(18.5, 17.5);
        folder.lineTo(1.5, 17.5);
        folder.closeSubpath();
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(240, 200, 90));
        p.drawPath(folder);
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.drawRect(QRectF(4.5, 9.5, 11, 6));
        QPolygonF line;
        // The points stay inside the white panel. As y grows downwards, going from 14 to 10.5
        // makes the graph rise.
        line << QPointF(5.5, 14) << QPointF(8, 11.5) << QPointF(10.5, 13) << QPointF(14.5, 10.5);
        p.setPen(QPen(QColor(210, 40, 40), 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
    });
}

QIcon writeIcon()
{
    // The coordinates below are for 16 pixels, so the 20-pixel canvas of drawIcon does not serve
    // here.
    constexpr int kSize = 16;
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The chip, with three pins each side.
    p.setPen(QPen(QColor(150, 150, 150), 1));
    // Each line, at x = 5.5, 8 and 10.5, runs right through the chip's place. The body painted
    // afterwards hides its middle and leaves a pin above and one below, so the body has to come
    // second.
    for (int i = 0; i < 3; ++i) {
        const qreal x = 5.5 + i * 2.5;
        p.drawLine(QPointF(x, 9), QPointF(x, 15.5));
    }
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(70, 70, 70));
    p.drawRect(QRectF(3.5, 10.5, 10, 4));
    // The arrow into it.
    QPainterPath arrow;
    arrow.moveTo(6.5, 0.5);
    arrow.lineTo(9.5, 0.5);
    arrow.lineTo(9.5, 4.5);
    arrow.lineTo(12.5, 4.5);
    arrow.lineTo(8, 9.5);
    arrow.lineTo(3.5, 4.5);
    arrow.lineTo(6.5, 4.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 90, 160), 1));
    p.setBrush(QColor(40, 140, 230));
    p.drawPath(arrow);
    p.end();
    return QIcon(pm);
}

// The key holds each input that affects the picture; a new parameter that changes the drawing must
// join it, or a lamp of the wrong look comes back.
QPixmap lampPixmap(const QColor& hue, bool lit, int size)
{
    // The receive lamp flips at every byte arrival and drain, several times an exchange: drawing
    // it anew each time was the largest part of the window's work while streaming.
    const QString key = QStringLiteral("ketrel-lamp-%1-%2-%3").arg(hue.rgba(), 0, 16).arg(lit).arg(size);
    QPixmap pm;
    // The cache may drop entries when it is full; a miss just draws the lamp again.
    if (QPixmapCache::find(key, &pm))
        return pm;
    pm = QPixmap(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps the outline within the pixmap. At size 16 the circle spans 1 to
    // 15, and the highlight sits near (5.3, 5.3) with a radius of 10.
    const QRectF r(1, 1, size - 2, size - 2);
    QRadialGradient g(r.center() - QPointF(size / 6.0, size / 6.0), size / 1.6);
    if (lit) {
        g.setColorAt(0, hue.lighter(180));
        g.setColorAt(1, hue);
    } else {
        g.setColorAt(0, QColor(215, 215, 215));
        g.setColorAt(1, QColor(150, 150, 150));
    }
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(g);
    p.drawEllipse(r);
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}

} // namespace ketrel

// Draws the program's icon, the toolbar's "connect" picture (two plugs joined, a green dot) on a
// tile, in the toolbar pictures' style, as SVG, PNG and a Windows .ico from one list of shapes.
//
//   ketrel-icon --write DIR   writes ketrel.svg, ketrel-SIZE.png and ketrel.ico into DIR
//   ketrel-icon --check DIR   exit 1 when the files in DIR are not what --write makes now

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTextStream>

#include <cstdio>
#include <variant>
#include <vector>

namespace
{

// Drawn on a 24-unit square, the toolbar's 20-unit picture centred on the tile.
constexpr qreal kUnits = 24;
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct Rect {
    QRectF r;
    qreal radius;
};
struct Line {
    QPointF a, b;
};
struct Circle {
    QPointF c;
    qreal r;
};
// Both render() and svg() draw from this, in the order of the list, so a later shape lies on top
// of an earlier one.
struct Shape {
    std::variant<Rect, Line, Circle> geometry;
    QColor fill; // invalid: none
    QColor pen;  // invalid: none
    qreal penWidth = 1;
    bool clipped = true; // inside the tile
};

// One unit is left free all round, so the outer half of the 1-unit outline still fits in the
// 24-unit square.
const QRectF kTile(1, 1, 22, 22);
constexpr qreal kTileRadius = 4.5;
const QPointF kOffset(1.5, -0.5);

// x is the face the pins leave from. For (9, true) the body spans 3 to 9 and the pins 9 to 12; for
// (12, false) the body spans 12 to 18 and the pins run back from 12 to 9. The pins thus cover each
// other and the plugs look joined.
void addPlug(std::vector<Shape>& shapes, qreal x, bool facingRight)
{
    const qreal dir = facingRight ? 1 : -1;
    const qreal bodyW = 6;
    const QRectF body(facingRight ? x - bodyW : x, 6, bodyW, 8);
    const QPointF o = kOffset;
    // The cable runs off the tile's edge.
    const qreal back = facingRight ? body.left() : body.right();
    // Pushed before the body, which covers the inner end. With the offset the left cable ends at 3
    // - 8 + 1.5 = -3.5, and the clip cuts it at the tile's edge.
    shapes.push_back(
        {Line{o + QPointF(back, 10), o + QPointF(back - dir * 8, 10)}, {}, QColor(30, 30, 30), 2});
    shapes.push_back({Rect{body.translated(o), 1.5}, QColor(90, 90, 90), QColor(40, 40, 40), 1.2});
    for (qreal y : {8.0, 12.0})
        shapes.push_back(
            {Line{o + QPointF(x, y), o + QPointF(x + dir * 3, y)}, {}, QColor(200, 160, 40), 1.6});
}

std::vector<Shape> iconShapes()
{
    std::vector<Shape> shapes;
    shapes.push_back({Rect{kTile, kTileRadius}, QColor(226, 234, 244), {}, 1, false});
    addPlug(shapes, 9, true);
    addPlug(shapes, 12, false);
    shapes.push_back({Circle{kOffset + QPointF(10.5, 17), 2.2}, QColor(30, 170, 50), {}, 1});
    // The outline is a shape of its own, last, so that it covers the cut ends of the cables;
    // clipping it to the tile would take away its outer half.
    shapes.push_back({Rect{kTile, kTileRadius}, {}, QColor(70, 85, 110), 1, false});
    return shapes;
}

QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the corners outside the tile are not painted.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // kUnits is a qreal, so 16 / 24 gives 0.67 and not 0. From here on coordinates are in the
    // 24-unit square.
    p.scale(size / kUnits, size / kUnits);
    QPainterPath tile;
    tile.addRoundedRect(kTile, kTileRadius, kTileRadius);
    for (const Shape& s : iconShapes()) {
        // The painter keeps its clip from shape to shape, so it is set or switched off each time.
        p.setClipPath(tile, s.clipped ? Qt::ReplaceClip : Qt::NoClip);
        p.setPen(s.pen.isValid() ? QPen(s.pen, s.penWidth) : QPen(Qt::NoPen));
        p.setBrush(s.fill.isValid() ? QBrush(s.fill) : QBrush(Qt::NoBrush));
        if (const auto* r = std::get_if<Rect>(&s.geometry))
            p.drawRoundedRect(r->r, r->radius, r->radius);
        else if (const auto* l = std::get_if<Line>(&s.geometry))
            p.drawLine(l->a, l->b);
        else if (const auto* c = std::get_if<Circle>(&s.geometry))
            p.drawEllipse(c->c, c->r, c->r);
    }
    // The painter must let go of the image before it is returned.
    p.end();
    return image;
}

QString n(qreal v)
{
    // QString::number writes a decimal point in any locale, as SVG needs.
    return QString::number(v, 'g', 6);
}

QString paint(const Shape& s)
{
    // SVG fills with black where no fill is given, so "none" must be written out; a missing stroke
    // already means none.
    QString a = QStringLiteral(" fill=\"%1\"").arg(s.fill.isValid() ? s.fill.name() : QStringLiteral("none"));
    if (s.pen.isValid())
        a += QStringLiteral(" stroke=\"%1\" stroke-width=\"%2\"").arg(s.pen.name(), n(s.penWidth));
    if (s.clipped)
        a += QStringLiteral(" clip-path=\"url(#tile)\"");
    return a;
}

QString svg()
{
    QString out;
    QTextStream t(&out);
    t << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 " << n(kUnits)
      << ' ' << n(kUnits) << "\">\n"
      << "  <clipPath id=\"tile\"><rect x=\"" << n(kTile.x()) << "\" y=\"" << n(kTile.y()) << "\" width=\""
      << n(kTile.width()) << "\" height=\"" << n(kTile.height()) << "\" rx=\"" << n(kTileRadius)
      << "\"/></clipPath>\n";
    for (const Shape& s : iconShapes()) {
        if (const auto* r = std::get_if<Rect>(&s.geometry))
            t << "  <rect x=\"" << n(r->r.x()) << "\" y=\"" << n(r->r.y()) << "\" width=\"" << n(r->r.width())
              << "\" height=\"" << n(r->r.height()) << "\" rx=\"" << n(r->radius) << '"' << paint(s)
              << "/>\n";
        else if (const auto* l = std::get_if<Line>(&s.geometry))
            t << "  <line x1=\"" << n(l->a.x()) << "\" y1=\"" << n(l->a.y()) << "\" x2=\"" << n(l->b.x())
              << "\" y2=\"" << n(l->b.y()) << '"' << paint(s) << "/>\n";
        else if (const auto* c = std::get_if<Circle>(&s.geometry))
            t << "  <circle cx=\"" << n(c->c.x()) << "\" cy=\"" << n(c->c.y()) << "\" r=\"" << n(c->r) << '"'
              << paint(s) << "/>\n";
    }
    t << "</svg>\n";
    t.flush();
    return out;
}

QByteArray png(int size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    render(size).save(&buffer, "PNG");
    return bytes;
}

void putLe(QByteArray& out, quint32 value, int bytes)
{
    // Low byte first: 256 in 2 bytes becomes 00 01.
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An .ico of PNG images, which Windows reads since Vista, at the sizes Explorer and the taskbar use.
QByteArray ico()
{
    const std::vector<int> sizes{16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> images;
    for (int size : sizes)
        images.push_back(png(size));
    QByteArray out;
    putLe(out, 0, 2);
    putLe(out, 1, 2);
    putLe(out, static_cast<quint32>(sizes.size()), 2);
    // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 6 = 102
    // for the first.
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The size field is one byte wide, and the format writes 256 as 0.
        const quint32 side = sizes[i] >= 256 ? 0 : static_cast<quint32>(sizes[i]);
        putLe(out, side, 1);
        putLe(out, side, 1);
        putLe(out, 0, 2); // no palette, reserved
        putLe(out, 1, 2); // colour planes
        putLe(out, 32, 2);
        putLe(out, static_cast<quint32>(images[i].size()), 4);
        putLe(out, offset, 4);
        offset += static_cast<quint32>(images[i].size());
    }
    // Must follow the order of the entries above, whose offsets were summed in it.
    for (const QByteArray& image : images)
        out += image;
    return out;
}

struct File {
    QString name;
    QByteArray bytes;
};

// Makes the full set in memory, so --write and --check work from the same list.
std::vector<File> files()
{
    std::vector<File> out{{QStringLiteral("ketrel.svg"), svg().toUtf8()},
                          {QStringLiteral("ketrel.ico"), ico()}};
    for (int size : kSizes)
        out.push_back({QStringLiteral("ketrel-%1.png").arg(size), png(size)});
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[1] != QLatin1String("--write") && args[1] != QLatin1String("--check"))) {
        std::fputs("usage: ketrel-icon --write DIR | --check DIR\n", stderr);
        return 2;
    }
    const bool write = args[1] == QLatin1String("--write");
    int stale = 0;
    for (const File& f : files()) {
        // DIR must exist already: QFile does not create directories.
        QFile file(args[2] + QLatin1Char('/') + f.name);
        if (write) {
            // The first failure ends the run; files written before it stay.
            if (!file.open(QIODevice::WriteOnly) || file.write(f.bytes) != f.bytes.size()) {
                std::fprintf(stderr, "ketrel-icon: cannot write %s\n", qPrintable(file.fileName()));
                return 1;
            }
        } else if (!file.open(QIODevice::ReadOnly) || file.readAll() != f.bytes) {
            // A missing file counts as stale, and so does a PNG of the same pixels encoded
            // differently, since bytes are compared. The loop goes on, so one run names all stale
            // files.
            std::fprintf(stderr, "ketrel-icon: %s is not the icon drawn now; run ketrel-icon --write %s\n",
                         qPrintable(file.fileName()), qPrintable(args[2]));
            ++stale;
        }
    }
    return stale == 0 ? 0 : 1;
}

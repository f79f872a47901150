#include "app/Fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QToolTip>

namespace ketrel
{

namespace
{

const QString kTahoma = QStringLiteral("Tahoma");
const QString kCourierNew = QStringLiteral("Courier New");

// Set when Tahoma comes from wine's files: their outlines render the bold face no heavier than the
// regular one, while their hand-made bitmap strikes for the small sizes do show it.
bool g_wineTahoma = false;
constexpr int kLargestStrike = 16;
// From 13 px on, wine's bold file draws regular-weight glyphs, strikes and outlines alike; the
// regular face emboldened by FreeType shows the weight.
constexpr int kLargestBoldStrike = 12;

bool familyInstalled(const QString& family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

void ensureFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
#ifndef Q_OS_WIN
    // fontconfig does not index wine's fonts folder, yet it holds a Tahoma with Cyrillic and bold.
    // Windows has its own Tahoma.
    if (!familyInstalled(kTahoma)) {
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            g_wineTahoma = QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 || g_wineTahoma;
    }
#endif
    if (!familyInstalled(kCourierNew))
        QFont::insertSubstitution(kCourierNew, QStringLiteral("Liberation Mono"));
}

QFont tahomaFont(int pixelSize, bool bold)
{
    QFont f(kTahoma);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    // Without antialiasing FreeType takes the bitmap strikes. The strategy is always set, so that a
    // child's font never inherits its parent's choice.
    f.setStyleStrategy(g_wineTahoma && pixelSize <= kLargestStrike ? QFont::NoAntialias
                                                                   : QFont::PreferDefault);
    if (g_wineTahoma && bold && pixelSize > kLargestBoldStrike)
        f.setStyleName(QStringLiteral("Regular"));
    return f;
}

QFont courierNewFont(int pixelSize, bool bold)
{
    QFont f(kCourierNew);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

QFont windowFont()
{
    return tahomaFont(12, true);
}

void useWindowFontEverywhere()
{
    ensureFonts();
    QApplication::setFont(windowFont());
    QToolTip::setFont(windowFont());
}

} // namespace ketrel

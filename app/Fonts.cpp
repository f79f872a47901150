#include "app/Fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace ketrel {

namespace {

const QString kTahoma = QStringLiteral("Tahoma");
const QString kCourierNew = QStringLiteral("Courier New");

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
    // fontconfig does not index wine's fonts folder, yet it holds a Tahoma with Cyrillic and bold.
    if (!familyInstalled(kTahoma)) {
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    if (!familyInstalled(kCourierNew))
        QFont::insertSubstitution(kCourierNew, QStringLiteral("Liberation Mono"));
}

QFont tahomaFont(int pixelSize, bool bold)
{
    QFont f(kTahoma);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont courierNewFont(int pixelSize, bool bold)
{
    QFont f(kCourierNew);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

} // namespace ketrel

// Lamp pictures are kept once drawn; a kept one must never stand in for another lamp or state.
#include "app/Icons.h"

#include <QImage>
#include <QPixmapCache>
#include <QTest>

class LampPictureTest : public QObject
{
    Q_OBJECT
private slots:
    void keptPictureIsTheDrawnOneForItsHueStateAndSize_data()
    {
        QTest::addColumn<QColor>("hue");
        QTest::addColumn<QColor>("otherHue");
        QTest::addColumn<int>("size");
        QTest::newRow("port lamp") << QColor(0, 200, 0) << QColor(255, 200, 0) << 16;
        QTest::newRow("receive lamp") << QColor(255, 200, 0) << QColor(0, 200, 0) << 16;
        QTest::newRow("larger") << QColor(0, 200, 0) << QColor(0, 201, 0) << 24;
    }

    void keptPictureIsTheDrawnOneForItsHueStateAndSize()
    {
        QFETCH(QColor, hue);
        QFETCH(QColor, otherHue);
        QFETCH(int, size);
        QPixmapCache::clear();
        const QImage lit = ketrel::lampPixmap(hue, true, size).toImage();
        const QImage dark = ketrel::lampPixmap(hue, false, size).toImage();
        QCOMPARE(lit.size(), QSize(size, size));
        QVERIFY(lit != dark);

        QCOMPARE(ketrel::lampPixmap(hue, true, size).toImage(), lit);
        QCOMPARE(ketrel::lampPixmap(hue, false, size).toImage(), dark);
        QVERIFY(ketrel::lampPixmap(otherHue, true, size).toImage() != lit);
        QCOMPARE(ketrel::lampPixmap(hue, true, size + 2).size(), QSize(size + 2, size + 2));

        // Drawn again once the cache lost it, the same picture comes back.
        QPixmapCache::clear();
        QCOMPARE(ketrel::lampPixmap(hue, true, size).toImage(), lit);
    }
};

QTEST_MAIN(LampPictureTest)
#include "LampPictureTest.moc"

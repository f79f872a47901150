// The recording viewer as a user meets it: a file opened, columns checked, the wheel, a drag, a
// double click and the cursor.
#include "app/RecordingViewer.h"
#include "livedata/LineChart.h"
#include "tests/support/BoxCloser.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using ketrel::LineChart;
using ketrel::RecordingViewer;
using ketrel::TimeSpan;

namespace
{

// 101 rows over 40 s; the second column is a bit, the third has its record unread now and then.
QByteArray recordingText(int rows = 101, bool cut = false)
{
    // The engine speed title is quoted because it contains a comma itself, which would otherwise
    // split it into two fields and shift the columns after it.
    QByteArray text = "time,seconds,\"Обороты двигателя, об/мин\",Двигатель работает,Лямбда,A,B,C,D,E\n";
    // Row r stands at 0.4 * r seconds, so 101 rows end at exactly 40 s. Row 24, for example, has
    // 9.600 s, 1040 and "да" (24 % 20 is 4), with "----" in the third column because 24 % 25 is
    // 24. The tests below count on these values.
    for (int r = 0; r < rows; ++r) {
        text += "2026-12-25T02:12:25.038+00:00," + QByteArray::number(0.4 * r, 'f', 3) + ",";
        text += QByteArray::number(800 + 10 * r) + "," + (r % 20 < 10 ? "да" : "нет") + ",";
        text += r % 25 == 24 ? QByteArray("----") : QByteArray::number(0.01 * r, 'f', 2);
        text += ",1,2,3,4,5\n";
    }
    if (cut)
        text += "2026-12-25T02:12:25.038+00:00,40.400,18";
    return text;
}

// The private slots are the tests; the helpers above them are not slots, so Qt Test does not run
// them. Each test writes its own recording and opens its own viewer, so the temporary folder is
// all they share.
class RecordingViewerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The file is closed when f goes out of scope, so its text is on disk before the caller passes
    // the path on. Writing the same name again replaces the earlier content. A failure to open
    // ends the whole run, as a QVERIFY cannot return from a function that has a result.
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(text);
        return path;
    }

    static QListWidget* list(RecordingViewer* v)
    {
        return v->findChild<QListWidget*>(QStringLiteral("ColumnList"));
    }

    static void wheel(QWidget* w, QPoint at, int notches)
    {
        // One wheel notch is an angle delta of 120, so 3 notches give 360; a positive count is
        // expected to zoom in and a negative one to zoom out. sendEvent delivers at once, which
        // lets the event live on the stack and the caller check the result on the next line.
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    // button is the one whose state changes and buttons are those held afterwards. A drag's move
    // therefore has NoButton with LeftButton held, and its release has LeftButton with none held.
    static void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    // Where a row's check box is, as the user clicks it.
    static QPoint checkBoxOf(QListWidget* l, int row)
    {
        // The rectangle is in viewport coordinates, so the point must be clicked on l->viewport(),
        // not on the list. With a focus margin of 2 and an indicator 13 wide, x is left + 3 + 6,
        // the middle of the box.
        const QRect r = l->visualItemRect(l->item(row));
        const int indicator = l->style()->pixelMetric(QStyle::PM_IndicatorWidth);
        const int margin = l->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
        return QPoint(r.left() + margin + indicator / 2, r.center().y());
    }

private slots:
    void opensWithItsColumnsListedAndTwoDrawn()
    {
        // A QPointer turns null when the viewer is destroyed, which is how the end of this test
        // sees that closing the window also deletes it.
        QPointer<RecordingViewer> v = RecordingViewer::open(write("drive.csv", recordingText()));
        QVERIFY(v);
        QVERIFY(QTest::qWaitForWindowExposed(v));
        QListWidget* l = list(v);
        // The time and seconds fields are not offered as columns, so column 0 is the file's third
        // field.
        const QStringList titles{
            "Обороты двигателя, об/мин", "Двигатель работает", "Лямбда", "A", "B", "C", "D", "E"};
        QCOMPARE(l->count(), titles.size());
        for (int i = 0; i < l->count(); ++i) {
            QCOMPARE(l->item(i)->text(), titles[i]);
            QVERIFY(l->item(i)->flags() & Qt::ItemIsUserCheckable);
        }
        QCOMPARE(l->item(0)->checkState(), Qt::Checked);
        QCOMPARE(l->item(1)->checkState(), Qt::Checked);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(v->chartColumns(), (std::vector<int>{0, 1}));
        QVERIFY(v->chart(0)->isVisible() && v->chart(0)->hasTrace());
        // The whole recording; the bit column on a fixed 0..1 axis.
        QCOMPARE(v->span(), (TimeSpan{0, 40}));
        QCOMPARE(v->chart(1)->leftAxis()->range(), (ketrel::ValueRange{0, 1}));
        QVERIFY(v->windowTitle().startsWith(QStringLiteral("Просмотр записи")));
        v->close();
        QTRY_VERIFY(!v);
    }

    // Qt Test calls this first and then runs the slot of the same name without _data once per row.
    // The column names must match those given to QFETCH.
    void aFileThatCannotBeShownIsAMessageAndACutOneOpens_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << false << QStringLiteral("Файл bad.csv пуст.");
        QTest::newRow("foreign") << QByteArray("Name;Phone\nA;1\n") << false
                                 << QStringLiteral("Файл bad.csv не является записью параметров");
        QTest::newRow("cut") << recordingText(101, true) << true
                             << QStringLiteral("Строка 103 файла оборвана");
    }

    void aFileThatCannotBeShownIsAMessageAndACutOneOpens()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        // Made before the viewer is opened, so that it is in place for a box that appears during
        // that call.
        ketrel::test::BoxCloser boxes;
        QPointer<RecordingViewer> v = RecordingViewer::open(write("bad.csv", text));
        // Retried while events are processed, since the box may come late. It also guards the
        // texts[0] below.
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith(message), qPrintable(boxes.texts[0]));
        QCOMPARE(bool(v), opens);
        if (v) {
            // The cut row is left out: 101 complete rows remain of the 102 begun.
            QCOMPARE(v->recording().rowCount(), 101);
            delete v;
        }
    }

    void checkingABoxAddsAChartUpToSix()
    {
        // The unique_ptr owns the viewer here, so the test must not close the window as the first
        // one does, or it would be deleted twice.
        std::unique_ptr<RecordingViewer> v(RecordingViewer::open(write("drive.csv", recordingText())));
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        QListWidget* l = list(v.get());
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, checkBoxOf(l, 2));
        QCOMPARE(l->item(2)->checkState(), Qt::Checked);
        QCOMPARE(v->chartColumns(), (std::vector<int>{0, 1, 2}));
        QTRY_VERIFY(v->chart(2)->isVisible());
        // The charts share their time axis: the plots start in the same column.
        const int plotLeft = v->chart(0)->chartLayout().plot.left();
        QTRY_VERIFY(v->chart(1)->chartLayout().plot.left() == plotLeft &&
                    v->chart(2)->chartLayout().plot.left() == plotLeft);

        // Unchecked, its chart goes; six is the most.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, checkBoxOf(l, 0));
        QCOMPARE(v->chartColumns(), (std::vector<int>{1, 2}));
        // setCheckState ignores the item's flags, so this also tries what a user could not click.
        // Columns 3 to 6 join 1 and 2 to make six; 0 and 7 then come too late and must be left
        // unchecked.
        for (int row : {3, 4, 5, 6, 0, 7})
            l->item(row)->setCheckState(Qt::Checked);
        QCOMPARE(v->chartColumns(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(l->item(7)->checkState(), Qt::Unchecked);
        QVERIFY(!(l->item(7)->flags() & Qt::ItemIsUserCheckable));
        // Dropping one chart leaves five, so the boxes that were locked must become checkable
        // again.
        l->item(3)->setCheckState(Qt::Unchecked);
        QVERIFY(l->item(7)->flags() & Qt::ItemIsUserCheckable);
    }

    void wheelZoomsAboutThePointerDragPansDoubleClickShowsAll()
    {
        std::unique_ptr<RecordingViewer> v(RecordingViewer::open(write("drive.csv", recordingText())));
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        LineChart* chart = v->chart(1);
        const QRect plot = chart->chartLayout().plot;
        // A quarter of the way across, about 10 s of the 40. An off-centre point tells zooming
        // about the pointer from zooming about the middle.
        const QPoint at(plot.left() + plot.width() / 4, plot.center().y());
        const double under = chart->xAt(at.x());

        wheel(chart, at, 3);
        const TimeSpan in = v->span();
        // Three notches must bring the span below 24 s. With 10 s held at a quarter of the plot,
        // the view then starts after about 4 s, which leaves earlier time for the drag to reveal.
        QVERIFY2(in.length() < 40 * 0.6, qPrintable(QString::number(in.length())));
        // Every chart shows the same span, and the time under the pointer stayed there.
        QCOMPARE(v->chart(0)->bottomAxis()->range(), (ketrel::ValueRange{in.from, in.to}));
        QVERIFY(std::abs(chart->xAt(at.x()) - under) < 1e-9);

        // Dragged right by a quarter of the plot: earlier times come into view.
        mouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(chart, QEvent::MouseMove, at + QPoint(plot.width() / 4, 0), Qt::NoButton, Qt::LeftButton);
        mouse(chart, QEvent::MouseButtonRelease, at + QPoint(plot.width() / 4, 0), Qt::LeftButton,
              Qt::NoButton);
        QVERIFY(v->span().from < in.from);
        // An unchanged length shows that the drag moved the span without zooming it.
        QVERIFY(std::abs(v->span().length() - in.length()) < 1e-9);

        // Far more notches than were used to zoom in, so the span must stop at the ends of the
        // recording.
        wheel(chart, at, -20);
        QCOMPARE(v->span(), (TimeSpan{0, 40}));
        // Zoomed in again first, as otherwise the double click would have nothing to undo and the
        // check would prove nothing.
        wheel(chart, at, 5);
        QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(v->span(), (TimeSpan{0, 40}));
    }

    void cursorFollowsTheMouseWithTimeAndValues()
    {
        std::unique_ptr<RecordingViewer> v(RecordingViewer::open(write("drive.csv", recordingText())));
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        list(v.get())->item(2)->setCheckState(Qt::Checked);
        LineChart* chart = v->chart(0);
        const QRect plot = chart->chartLayout().plot;
        // Near 9.6 s, row 24: its Лямбда was not read.
        const int x = plot.left() + 2 + static_cast<int>((plot.width() - 4) * 9.62 / 40);
        mouse(chart, QEvent::MouseMove, QPoint(x, plot.center().y()), Qt::NoButton, Qt::NoButton);
        QCOMPARE(v->cursorRow(), 24);
        // The cursor takes the row's own time, 9.6, not the 9.62 pointed at, and shows on all
        // three charts though the mouse is over the first.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(*v->chart(i)->cursorX(), 9.6);
        // The label names count from 1, so column 0 has ChartTitle1.
        auto title = [&](int column) {
            return v->findChild<QLabel*>(QStringLiteral("ChartTitle%1").arg(column + 1))->text();
        };
        QCOMPARE(title(0), QStringLiteral("Обороты двигателя, об/мин: 1040"));
        QCOMPARE(title(1), QStringLiteral("Двигатель работает: да"));
        QCOMPARE(title(2), QStringLiteral("Лямбда: ----"));
        QVERIFY(
            v->findChild<QLabel*>(QStringLiteral("CursorLabel"))->text().contains(QStringLiteral("9,600 с")));
    }
};

} // namespace

// Supplies main with the QApplication that widgets need, then runs the slots in the order they are
// declared.
QTEST_MAIN(RecordingViewerTest)
#include "RecordingViewerTest.moc"

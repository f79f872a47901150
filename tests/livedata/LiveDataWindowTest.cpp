// The parameter file at start-up, the data stream and the graphs, through the window on the
// simulated adapter and ECU. Runs in the data directory; the tests that need a parameter file of
// their own start the window in a temporary directory.
#include "tests/support/BoxCloser.h"
#include "tests/support/SimWindow.h"

#include "livedata/LineChart.h"
#include "livedata/ParameterFile.h"
#include "platform/ErrorGuard.h"
#include "sim/EcuState.h"
#include "sim/LineRecord.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

using ketrel::Bytes;
using ketrel::test::SimWindow;
using namespace std::chrono_literals;

namespace
{

constexpr int kObdFull = 0;
constexpr int kGraphsPage = 2;
constexpr std::uint8_t kRecord1 = 0xF0;
constexpr std::uint8_t kRecord2 = 0xF1;

// Messages in the order the user met them: boxes ("box: ...") and the guard's errors ("error: ...").
QStringList& shownMessages()
{
    static QStringList messages;
    return messages;
}

QByteArray byteEntry(char marker, const char* name, int position, int min, int max, int divisor, int decimals,
                     const char* suffix = "")
{
    return QByteArray(1, marker) + name + "\r\n" + name + " title\r\n" + QByteArray::number(position) +
           suffix + "\r\n" + QByteArray::number(min) + "\r\n" + QByteArray::number(max) + "\r\n" +
           QByteArray::number(divisor) + "\r\n" + QByteArray::number(decimals) + "\r\n";
}

QByteArray bitEntry(char marker, const char* name, int position, int kind)
{
    return QByteArray(1, marker) + name + "\r\n" + name + " title\r\n" + QByteArray::number(position) + "." +
           QByteArray::number(kind) + "\r\n";
}

// Three entries per record, one of each kind:
//   1 TW   record 1, byte 1, -40..215     4 TW2  record 2, byte 1, -40..215
//   2 RPM  record 1, word 2-3, 0..8160    5 LAMP record 2, bit 4 of byte 2
//   3 ENG  record 1, bit 0 of byte 4      6 FLAT record 2, byte 3, 100..100 (automatic axis)
QByteArray sixEntries()
{
    return byteEntry('@', "TW", 1, -40, 215, 1, 0) + byteEntry('@', "RPM", 2, 0, 8160, 1, 0, "-") +
           bitEntry('@', "ENG", 4, 1) + byteEntry('!', "TW2", 1, -40, 215, 1, 0) +
           bitEntry('!', "LAMP", 2, 5) + byteEntry('!', "FLAT", 3, 100, 100, 1, 1);
}

// Starts the window in a directory holding the given plain file, scrambled, or no file at all.
std::unique_ptr<SimWindow> windowWith(const std::optional<QByteArray>& plain)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    if (plain) {
        QFile f(dir.filePath(QString::fromLatin1(ketrel::kParameterFileName)));
        const Bytes scrambled = ketrel::scrambleParameterFile(Bytes(plain->begin(), plain->end()));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the parameter file");
        f.write(reinterpret_cast<const char*>(scrambled.data()), static_cast<qint64>(scrambled.size()));
    }
    QDir::setCurrent(dir.path());
    auto w = std::make_unique<SimWindow>();
    QDir::setCurrent(previous);
    // A preempted wake-up pulse would add a second StartCommunication; its timing is tested elsewhere.
    auto config = w->ecu->config();
    config.wakeTolerance = 15ms;
    w->ecu->setConfig(config);
    return w;
}

// The ECU's two records, changeable while the test runs.
struct Records {
    std::mutex mutex;
    Bytes record1;
    Bytes record2;
    // Replaces the whole answer of both records when set (a negative answer, say).
    std::optional<Bytes> fixedAnswer;

    void set(Bytes r1, Bytes r2)
    {
        std::lock_guard<std::mutex> lock(mutex);
        record1 = std::move(r1);
        record2 = std::move(r2);
    }
};

void serveRecords(SimWindow& w, const std::shared_ptr<Records>& records)
{
    w.ecu->setService(
        0x21, [records](const Bytes& request, ketrel::sim::AdapterLineEcu::Context&) -> std::optional<Bytes> {
            std::lock_guard<std::mutex> lock(records->mutex);
            if (records->fixedAnswer)
                return records->fixedAnswer;
            if (request.size() != 2 || (request[1] != kRecord1 && request[1] != kRecord2))
                return Bytes{0x7F, 0x21, 0x12};
            Bytes answer{0x61, request[1]};
            const Bytes& data = request[1] == kRecord1 ? records->record1 : records->record2;
            answer.insert(answer.end(), data.begin(), data.end());
            return answer;
        });
}

void goOnline(SimWindow& w)
{
    w.form->show();
    w.form->setRadioGroup1ItemIndex(kObdFull);
    w.form->ToolButton2->click();
    QVERIFY(w.form->linkUp());
    w.ecu->clearLineRecord();
}

struct Read {
    std::uint8_t localId;
    ketrel::sim::TimePoint start;
};

// The record reads the tester sent, in order.
std::vector<Read> recordReads(const SimWindow& w)
{
    std::vector<Read> out;
    for (const ketrel::sim::LineEvent& e : ketrel::sim::framesOf(w.ecu->lineRecord())) {
        const Bytes& f = e.bytes;
        if (f.size() == 6 && f[0] == 0x82 && f[3] == 0x21)
            out.push_back({f[4], e.start});
    }
    return out;
}

QList<std::uint8_t> readIds(const SimWindow& w)
{
    QList<std::uint8_t> ids;
    for (const Read& r : recordReads(w))
        ids << r.localId;
    return ids;
}

QString cell(const SimWindow& w, int row, int column = 1)
{
    const QTableWidgetItem* item = w.form->ValueGrid->item(row, column);
    return item ? item->text() : QString();
}

QStringList valueColumn(const SimWindow& w)
{
    QStringList out;
    for (int r = 0; r < w.form->ValueGrid->rowCount(); ++r)
        out << cell(w, r);
    return out;
}

QList<double> ys(const ketrel::LineSeries* s)
{
    QList<double> out;
    for (const QPointF& p : s->points())
        out << p.y();
    return out;
}

} // namespace

class LiveDataWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ketrel::setErrorReporter([](const std::string& text) {
            shownMessages() << QStringLiteral("error: ") + QString::fromStdString(text);
        });
    }
    void cleanupTestCase() { ketrel::setErrorReporter(nullptr); }
    void init() { shownMessages().clear(); }

    // The installed sample file, from the working directory.
    void sampleFileFillsTableAndSelectors()
    {
        SimWindow w;
        QVERIFY(shownMessages().isEmpty());
        const ketrel::ParameterTable& table = w.form->ParameterTable;
        QVERIFY(table.count() > 40);
        QTableWidget* grid = w.form->ValueGrid;
        QCOMPARE(grid->rowCount(), table.count());
        QCOMPARE(cell(w, 0, 0), QStringLiteral("Температура охлаждающей жидкости, °C"));
        QCOMPARE(cell(w, table.count() - 1, 0), table.entry(table.count()).ParamTitle);
        QCOMPARE(cell(w, 0, 1), QString());
        QCOMPARE(grid->columnWidth(0), 425);
        QCOMPARE(grid->columnWidth(1), 63);
        for (QComboBox* c : {w.form->ComboBox4, w.form->ComboBox5, w.form->ComboBox6}) {
            QCOMPARE(c->count(), table.count());
            QCOMPARE(c->itemText(0), QStringLiteral("TWAT"));
            QCOMPARE(c->itemText(2), QStringLiteral("UOZ"));
            QCOMPARE(c->currentIndex(), -1);
            QCOMPARE(c->currentText(), QStringLiteral("EMPTY"));
        }
        QCOMPARE(w.form->SettingsLength,
                 static_cast<std::int32_t>(QFileInfo(ketrel::kParameterFileName).size()));
    }

    void startUpFailures_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("messagePrefixes");
        QTest::addColumn<int>("widths");

        // The plain message first, then the open of the empty name fails through the guard.
        QTest::newRow("missing file")
            << std::optional<QByteArray>() << QStringList{QString()}
            << QStringList{"box: Невозможно найти файл настроек", "error: Cannot open file"} << 3;
        QTest::newRow("empty file") << std::optional<QByteArray>(QByteArray()) << QStringList{QString()}
                                    << QStringList{} << 425;
        // Entries before the bad number stay, with their rows and selector items; the failing one
        // gets neither, and the widths stay as the window made them.
        QTest::newRow("bad number") << std::optional<QByteArray>(byteEntry('@', "A", 1, 0, 255, 1, 0) +
                                                                 bitEntry('!', "B", 2, 3) +
                                                                 "@C\r\nC title\r\n3x\r\n")
                                    << QStringList{"A title", "B title"}
                                    << QStringList{"error: '3x' is not a valid integer value"} << 3;
    }
    void startUpFailures()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, messagePrefixes);
        QFETCH(int, widths);

        ketrel::test::BoxCloser closer(
            [](const QString& text) { shownMessages() << QStringLiteral("box: ") + text; });
        auto w = windowWith(file);
        QCOMPARE(shownMessages().size(), messagePrefixes.size());
        for (int i = 0; i < messagePrefixes.size(); ++i)
            QVERIFY2(shownMessages()[i].startsWith(messagePrefixes[i]), qPrintable(shownMessages()[i]));

        QTableWidget* grid = w->form->ValueGrid;
        QCOMPARE(grid->rowCount(), titles.size());
        QStringList names;
        for (int r = 0; r < titles.size(); ++r) {
            QCOMPARE(cell(*w, r, 0), titles[r]);
            if (!titles[r].isEmpty())
                names << titles[r].section(QLatin1Char(' '), 0, 0);
        }
        QCOMPARE(grid->columnWidth(0), widths);
        for (QComboBox* c : {w->form->ComboBox4, w->form->ComboBox5, w->form->ComboBox6}) {
            QStringList items;
            for (int i = 0; i < c->count(); ++i)
                items << c->itemText(i);
            QCOMPARE(items, names);
            QCOMPARE(c->currentText(), QStringLiteral("EMPTY"));
        }
        QCOMPARE(w->form->ParameterTable.count(), names.size());
    }

    // The record choice decides the requests, their order, the tick and the cells of the other record.
    void streamTick_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QList<std::uint8_t>>("perTick");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QStringList>("cells");

        QTest::newRow("Набор №1") << 0 << QList<std::uint8_t>{kRecord1} << 200
                                  << QStringList{"88", "400", "да", "----", "----", "----"};
        QTest::newRow("Набор №2") << 1 << QList<std::uint8_t>{kRecord2} << 200
                                  << QStringList{"----", "----", "----", "-40", "нет", "100"};
        QTest::newRow("Оба набора") << 2 << QList<std::uint8_t>{kRecord1, kRecord2} << 400
                                    << QStringList{"88", "400", "да", "-40", "нет", "100"};
    }
    void streamTick()
    {
        QFETCH(int, choice);
        QFETCH(QList<std::uint8_t>, perTick);
        QFETCH(int, intervalMs);
        QFETCH(QStringList, cells);

        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        // Record 1: TW 0x80 -> 88, RPM 0x0C 0x80 -> 400, ENG bit 0 set. Record 2: TW2 0 -> -40, LAMP bit 4
        // clear.
        records->set({0x80, 0x0C, 0x80, 0x01}, {0x00, 0xEF, 0x42});
        serveRecords(*w, records);
        goOnline(*w);
        w->form->setRadioGroupItemIndex(choice);

        w->form->ToolButton9->click();
        QCOMPARE(w->form->PageControl1->currentIndex(), 1);
        QVERIFY(ketrel::test::waitFor(
            [&] { return recordReads(*w).size() >= 4 * std::size_t(perTick.size()); }, 5s));
        QCOMPARE(int(w->form->DsTimer.interval().count()), intervalMs);
        QVERIFY(ketrel::test::waitFor([&] { return valueColumn(*w) == cells; }, 1s));

        const std::vector<Read> reads = recordReads(*w);
        QList<std::uint8_t> ids = readIds(*w);
        QCOMPARE(ids.mid(0, perTick.size() * 4), perTick + perTick + perTick + perTick);
        // Ticks, timed at the first read of each: one interval apart, loose for a loaded machine. A late
        // first tick makes the next come sooner (ticks fall due one interval after the previous due time),
        // so the lower bound allows for that catch-up. Loaded two cores: 198-200 ms for 200 ms, 399-400 ms
        // for 400 ms in 10 runs.
        const auto span = reads[std::size_t(3 * perTick.size())].start - reads[0].start;
        const auto perTickMs = std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 3;
        QVERIFY2(perTickMs >= intervalMs * 3 / 4 && perTickMs <= intervalMs * 3 / 2,
                 qPrintable(QString::number(perTickMs)));
        QVERIFY(w->form->linkUp());
    }

    // Stopping keeps the last texts; the timer ticks on without reading.
    void stopKeepsTable()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        records->set({0x80, 0x0C, 0x80, 0x01}, {});
        serveRecords(*w, records);
        goOnline(*w);
        w->form->ToolButton9->click();
        QVERIFY(ketrel::test::waitFor([&] { return cell(*w, 0) == QStringLiteral("88"); }, 3s));

        w->form->ToolButton12->click();
        QVERIFY(!w->form->streamOn());
        const std::size_t readsAtStop = recordReads(*w).size();
        records->set({0x00, 0x00, 0x00, 0x00}, {});
        ketrel::test::idle(700ms);
        QCOMPARE(recordReads(*w).size(), readsAtStop);
        QVERIFY(w->form->DsTimer.isEnabled());
        QCOMPARE(valueColumn(*w), (QStringList{"88", "400", "да", "----", "----", "----"}));
    }

    // Only the first hundred entries are decoded; later rows stay empty, or "----" when not polled.
    void entriesBeyondHundred()
    {
        QByteArray file;
        for (int i = 0; i < 102; ++i)
            file += byteEntry(i < 101 ? '@' : '!', "E", 1, 0, 255, 1, 0);
        auto w = windowWith(file);
        QCOMPARE(w->form->ValueGrid->rowCount(), 102);
        auto records = std::make_shared<Records>();
        records->set({0x2A}, {0x2A});
        serveRecords(*w, records);
        goOnline(*w);

        w->form->ToolButton9->click();
        QVERIFY(ketrel::test::waitFor([&] { return cell(*w, 99) == QStringLiteral("42"); }, 3s));
        QCOMPARE(cell(*w, 0), QStringLiteral("42"));
        QCOMPARE(cell(*w, 100), QString());
        QCOMPARE(cell(*w, 101), QStringLiteral("----"));
        QCOMPARE(w->form->ParamValues.at(101), QString());
    }

    // A negative answer takes the link down, yet its bytes after the first two are decoded.
    void negativeAnswerDecodedAndLinkDown()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        records->fixedAnswer = Bytes{0x7F, 0x21, 0x80};
        serveRecords(*w, records);
        goOnline(*w);
        w->form->ReadDatasream1();
        QVERIFY(!w->form->linkUp());
        QCOMPARE(w->form->lastResponse(), (Bytes{0x80}));
        QCOMPARE(w->form->ParamValues.at(1), QStringLiteral("88"));
        // The word beyond the one byte of data gets no value; nothing is read past it.
        QCOMPARE(w->form->ParamValues.at(2), QString());
        // With the link down the readers send nothing.
        w->ecu->clearLineRecord();
        w->form->ReadDatasream2();
        QVERIFY(recordReads(*w).empty());
    }

    // The graphs read only the records their three entries need, record 1 first.
    void graphReads_data()
    {
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<QList<std::uint8_t>>("reads");
        QTest::newRow("all record 1") << QList<int>{0, 1, 2} << QList<std::uint8_t>{kRecord1};
        QTest::newRow("all record 2") << QList<int>{3, 4, 5} << QList<std::uint8_t>{kRecord2};
        QTest::newRow("one of record 2 last")
            << QList<int>{0, 0, 5} << QList<std::uint8_t>{kRecord1, kRecord2};
        QTest::newRow("one of record 1 last")
            << QList<int>{4, 3, 2} << QList<std::uint8_t>{kRecord1, kRecord2};
    }
    void graphReads()
    {
        QFETCH(QList<int>, selection);
        QFETCH(QList<std::uint8_t>, reads);
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        records->set({0x80, 0x0C, 0x80, 0x01}, {0x00, 0x10, 0x42});
        serveRecords(*w, records);
        goOnline(*w);
        QComboBox* selectors[] = {w->form->ComboBox4, w->form->ComboBox5, w->form->ComboBox6};
        for (int g = 0; g < 3; ++g)
            selectors[g]->setCurrentIndex(selection[g]);
        w->form->GTimerTimer();
        QCOMPARE(readIds(*w), reads);
    }

    // First tick: every selector takes its first entry and its graph fills flat with 61 points; later
    // ticks put the newest value at x = 0 and move the rest one place to the right.
    void graphsFillAndShift()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        serveRecords(*w, records);
        goOnline(*w);
        w->form->ComboBox6->setCurrentIndex(4); // LAMP, a bit

        const std::uint8_t tw[] = {0x28, 0x29, 0x2A}; // 0, 1, 2 degrees
        for (std::uint8_t b : tw) {
            records->set({b, 0, 0, 0}, {0, std::uint8_t(b == 0x29 ? 0x10 : 0x00), 0});
            w->form->GTimerTimer();
        }
        QCOMPARE(w->form->ComboBox4->currentIndex(), 0);
        QCOMPARE(w->form->ComboBox5->currentIndex(), 0);
        QCOMPARE(readIds(*w),
                 (QList<std::uint8_t>{kRecord1, kRecord2, kRecord1, kRecord2, kRecord1, kRecord2}));

        const QList<double> tws = ys(w->form->Series1);
        QCOMPARE(tws.size(), 61);
        QCOMPARE(tws.mid(0, 3), (QList<double>{2, 1, 0}));
        QCOMPARE(tws.count(0.0), 59);
        QCOMPARE(w->form->Series1->points().back().x(), 60.0);
        QCOMPARE(w->form->Label7->text(), QStringLiteral("2"));
        QCOMPARE(w->form->Memo2->toPlainText(), QStringLiteral("TW title"));
        QCOMPARE(w->form->Chart1LeftAxis->min(), -40.0);
        QCOMPARE(w->form->Chart1LeftAxis->max(), 215.0);

        // The bit: 0, 1, 0 on a fixed 0..1 axis, the word beside it.
        const QList<double> lamp = ys(w->form->LineSeries2);
        QCOMPARE(lamp.mid(0, 3), (QList<double>{0, 1, 0}));
        QCOMPARE(lamp.count(0.0), 60);
        QCOMPARE(w->form->Label9->text(), QStringLiteral("нет"));
        QCOMPARE(w->form->Chart3LeftAxis->min(), 0.0);
        QCOMPARE(w->form->Chart3LeftAxis->max(), 1.0);
        QCOMPARE(w->form->Series1->color(), QColor(255, 0, 0));
    }

    // Min not below Max: the axis follows the values; choosing another entry starts a flat line.
    void automaticAxisAndSelectorChange()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        serveRecords(*w, records);
        goOnline(*w);
        for (QComboBox* c : {w->form->ComboBox4, w->form->ComboBox5, w->form->ComboBox6})
            c->setCurrentIndex(5); // FLAT: 100..100, so 100 / 1 whatever the byte
        records->set({0x80, 0, 0, 0}, {0, 0, 0});
        w->form->GTimerTimer();
        QCOMPARE(ys(w->form->LineSeries1), QList<double>(61, 100.0));
        QVERIFY(w->form->Chart2LeftAxis->min() <= 100.0 && w->form->Chart2LeftAxis->max() >= 100.0);
        QVERIFY(w->form->Chart2LeftAxis->min() < w->form->Chart2LeftAxis->max());

        // Graph 2 to TW with a moving value, then back to a new choice by the user.
        w->form->ComboBox5->setCurrentIndex(0);
        emit w->form->ComboBox5->activated(0);
        QVERIFY(w->form->LineSeries1->points().isEmpty());
        QCOMPARE(w->form->Series1->points().size(), 61);
        for (std::uint8_t b : {std::uint8_t{0x28}, std::uint8_t{0x30}}) {
            records->set({b, 0, 0, 0}, {0, 0, 0});
            w->form->GTimerTimer();
        }
        QCOMPARE(ys(w->form->LineSeries1).mid(0, 2), (QList<double>{8, 0}));
        QCOMPARE(w->form->Chart2LeftAxis->min(), -40.0);

        w->form->ComboBox5->setCurrentIndex(3);
        emit w->form->ComboBox5->activated(3);
        records->set({0x28, 0, 0, 0}, {0x3C, 0, 0});
        w->form->GTimerTimer();
        QCOMPARE(ys(w->form->LineSeries1), QList<double>(61, 20.0));
        QCOMPARE(w->form->Memo3->toPlainText(), QStringLiteral("TW2 title"));
        // The other graphs went on shifting.
        QCOMPARE(w->form->Series1->points().size(), 61);
    }

    // What the user sees of the rolling history: newest value at the left edge, a clear leaves the
    // chart empty and the next tick draws a flat line.
    void graphsPaintTheRollingHistory()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        serveRecords(*w, records);
        goOnline(*w);
        w->form->PageControl1->setCurrentIndex(kGraphsPage);
        for (std::uint8_t b : {std::uint8_t{0x28}, std::uint8_t{0x5A}, std::uint8_t{0x8C},
                               std::uint8_t{0xBE}}) { // TW 0, 50, 100, 150
            records->set({b, 0, 0, 0}, {0, 0, 0});
            w->form->GTimerTimer();
        }
        ketrel::LineChart* chart = w->form->Chart1;
        const ketrel::ChartLayout lay = chart->chartLayout();
        const double l = lay.plot.left();
        const double r = lay.plot.left() + lay.plot.width();
        auto columnOf = [&](double x) {
            return int(
                std::lround(l + r - ketrel::valueToPixel(x, {0, 25}, l, r, ketrel::LineChart::kValueInset)));
        };
        // The topmost red pixel in a column, -1 when none.
        auto lineRow = [](const QImage& img, int x) {
            for (int y = 0; y < img.height(); ++y) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120)
                    return y;
            }
            return -1;
        };
        QImage img = chart->grab().toImage();
        const int newest = lineRow(img, columnOf(0) + 1);
        const int older = lineRow(img, columnOf(2));
        const int oldest = lineRow(img, columnOf(10));
        QVERIFY(newest >= 0 && older >= 0 && oldest >= 0);
        QVERIFY2(newest < older && older < oldest,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(newest).arg(older).arg(oldest)));

        w->form->ComboBox4->setCurrentIndex(3);
        emit w->form->ComboBox4->activated(3);
        img = chart->grab().toImage();
        for (int x = lay.plot.left(); x <= lay.plot.right(); x += 7)
            QCOMPARE(lineRow(img, x), -1);

        records->set({0x28, 0, 0, 0}, {0x50, 0, 0}); // TW2 0
        w->form->GTimerTimer();
        img = chart->grab().toImage();
        const int left = lineRow(img, columnOf(0) + 1);
        QVERIFY(left >= 0);
        for (double x : {3.0, 12.0, 24.0})
            QCOMPARE(lineRow(img, columnOf(x)), left);
    }

    // A value that is no number yet (nothing read) gives no point; the panel still shows its title.
    void noValueNoPoint()
    {
        auto w = windowWith(sixEntries());
        auto records = std::make_shared<Records>();
        records->fixedAnswer = std::nullopt;
        serveRecords(*w, records);
        w->ecu->setService(
            0x21, [](const Bytes&, ketrel::sim::AdapterLineEcu::Context&) { return std::optional<Bytes>(); });
        goOnline(*w);
        w->form->GTimerTimer();
        QVERIFY(!w->form->linkUp());
        QVERIFY(w->form->Series1->points().isEmpty());
        QCOMPARE(w->form->Label7->text(), QString());
        QCOMPARE(w->form->Memo2->toPlainText(), QStringLiteral("TW title"));
        // With the link down the next tick returns at once.
        w->ecu->clearLineRecord();
        w->form->GTimerTimer();
        QVERIFY(recordReads(*w).empty());
    }

    // The sample file against the simulator's own records: the table shows what the engine holds,
    // and follows it.
    void endToEndSampleFileAgainstSimulator()
    {
        SimWindow w;
        namespace sig = ketrel::sim::signal;
        ketrel::sim::EcuState& engine = w.ecu->state();
        engine.setSignal(sig::kCoolantTemperature, 90);
        engine.setSignal(sig::kThrottle, 12.5);
        engine.setSignal(sig::kEngineSpeed, 850);
        engine.setSignal(sig::kBatteryVoltage, 13.8);
        engine.setSignalRaw(sig::kEngineBits, 0b011);
        engine.setSignal(sig::kIdleAdaptation, 1.0);
        auto config = w.ecu->config();
        config.wakeTolerance = 15ms;
        w.ecu->setConfig(config);
        w.form->show();
        // "Korea": the tester defines both records at connect, and the simulator builds them so.
        w.form->setRadioGroup1ItemIndex(1);
        w.form->ToolButton2->click();
        QVERIFY(w.form->linkUp());
        w.form->setRadioGroupItemIndex(2);
        w.form->ToolButton9->click();

        const ketrel::ParameterTable& table = w.form->ParameterTable;
        auto valueOf = [&](const char* name) {
            for (int i = 1; i <= table.count(); ++i)
                if (table.entry(i).ParamName == QLatin1String(name))
                    return cell(w, i - 1);
            return QStringLiteral("no such entry");
        };
        const QList<std::pair<const char*, QString>> expected = {
            {"TWAT", "90"}, {"THR", "12,5"}, {"RPM", "850"}, {"UACC", "13,8"},
            {"ENG", "да"},  {"XX", "да"},    {"POW", "нет"}, {"ADAPT_XX", "1"},
        };
        auto allShown = [&] {
            for (const auto& [name, text] : expected)
                if (valueOf(name) != text)
                    return false;
            return true;
        };
        QVERIFY(ketrel::test::waitFor(allShown, 5s));

        engine.setSignal(sig::kCoolantTemperature, 91);
        QVERIFY(ketrel::test::waitFor([&] { return valueOf("TWAT") == QStringLiteral("91"); }, 3s));
        QVERIFY(w.form->linkUp());
        QVERIFY(w.form->streamOn());
    }
};

QTEST_MAIN(LiveDataWindowTest)
#include "LiveDataWindowTest.moc"

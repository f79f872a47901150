// Recording from the window's toolbar on the simulated adapter and ECU with the sample parameter
// file: the rows follow whichever page reads, match the table, and end with the button, the link or
// the window. The save dialog is replaced by a chooser that names a temporary file.
#include "tests/cli/Csv.h"
#include "tests/support/BoxCloser.h"
#include "tests/support/SimWindow.h"

#include "livedata/Graphs.h"
#include "livedata/LiveCsv.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>

using ketrel::test::SimWindow;
using ketrel::test::waitFor;
using namespace std::chrono_literals;

namespace
{

// Indexes into PageControl1. They must follow the order of the window's tabs, because the tests
// both switch pages and check the current one by number.
constexpr int kParametersPage = 1;
constexpr int kGraphsPage = 2;
constexpr int kSettingsPage = 3;
constexpr int kBothRecords = 2;

using Rows = std::vector<std::vector<std::string>>;

// Parses the file from disk anew on each call, even while the recording is running, so the tests
// rely on finished rows being readable at once. The header counts as a row: size() - 1 is the
// number of records.
Rows fileRows(const QString& path)
{
    return ketrel::test::parseCsv(ketrel::test::readText(path.toStdString()));
}

// Member order matters: path needs dir, and columns reads the parameter table of the window in w.
// The chooser holds this, so a Recorder has to stay where it was built.
struct Recorder {
    SimWindow w;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("drive.csv"));
    QString suggested;
    // Table entry numbers in file column order, with both records chosen. Entry columns[c] is
    // found in field c + 2 of a row, after time and seconds.
    std::vector<int> columns = ketrel::liveEntries(w.form->ParameterTable, {true, true});

    Recorder()
    {
        w.form->setRecordFileChooser([this](const QString& offered) {
            suggested = offered;
            return path;
        });
    }
    TMineForm& form() { return *w.form; }

    // A failed QVERIFY leaves only this helper, not the test that called it, so recordStream()
    // asks currentTestFailed() before it goes on.
    void goOnline()
    {
        form().show();
        form().ToolButton2->click();
        QVERIFY(form().linkUp());
        QVERIFY(waitFor([&] { return form().RecordButton->isEnabled(); }, 2s));
    }
    // The record choice is set before the click, so the stream starts with both records. The click
    // also brings the parameters page to the front, which the tests check later.
    void startStream()
    {
        form().setRadioGroupItemIndex(kBothRecords);
        form().ToolButton9->click();
    }
    void recordStream(long rows)
    {
        goOnline();
        if (QTest::currentTestFailed())
            return;
        // Recording is switched on before the stream, so the first records read already go to the
        // file.
        form().RecordButton->click();
        startStream();
        QVERIFY(rowsReach(rows));
    }
    // Waits for at least this many rows, not exactly: the stream may add more between two looks at
    // the counter.
    bool rowsReach(long rows)
    {
        return waitFor([&] { return form().Recording.rows() >= rows; }, 5s);
    }

    // The table's value column as the file writes it: the CSV's point for the regional comma.
    QString shown(int entry) const
    {
        // Entries count from 1 and grid rows from 0, so entry 5 is in row 4, and its "14,2" is
        // returned as "14.2". A cell without an item gives an empty string.
        const QTableWidgetItem* item = w.form->ValueGrid->item(entry - 1, 1);
        return item ? item->text().replace(QLatin1Char(','), QLatin1Char('.')) : QString();
    }
};

} // namespace

class RecordingWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Sends the standard paths to Qt's test locations, so a run leaves the user's own settings and
    // data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // One recording is carried through all the pages, so the steps depend on their order: each
    // later row count starts from the one before it.
    void recordsWhicheverPageReads()
    {
        Recorder r;
        TMineForm& f = r.form();
        QVERIFY(!f.RecordButton->isEnabled());
        QCOMPARE(f.RecordButton->toolTip(), QStringLiteral("Записать в файл"));
        r.goOnline();
        ketrel::test::BoxCloser boxes;

        f.RecordButton->click();
        QVERIFY(f.RecordButton->isChecked());
        QVERIFY(f.Recording.active());
        // Only the shape of the offered name is checked, as its digits differ from run to run.
        QVERIFY2(QRegularExpression(QStringLiteral("^ketrel-\\d{8}-\\d{6}\\.csv$"))
                     .match(QFileInfo(r.suggested).fileName())
                     .hasMatch(),
                 qPrintable(r.suggested));
        // The procedures page reads no record.
        ketrel::test::idle(600ms);
        QCOMPARE(f.Recording.rows(), 0L);

        r.startStream();
        QVERIFY(r.rowsReach(3));
        QVERIFY(f.RecordLabel->text().endsWith(QStringLiteral("строк: %1").arg(f.Recording.rows())));
        // No event loop runs between reading the file, the counter and the grid, so all three
        // describe the same moment. A failed QCOMPARE leaves only the lambda, hence the
        // currentTestFailed() check after each call.
        auto matchesTable = [&] {
            const Rows rows = fileRows(r.path);
            QCOMPARE(long(rows.size()) - 1, f.Recording.rows());
            const std::vector<std::string>& last = rows.back();
            QCOMPARE(last.size(), r.columns.size() + 2);
            for (std::size_t c = 0; c < r.columns.size(); ++c)
                QCOMPARE(QString::fromStdString(last[c + 2]), r.shown(r.columns[c]));
        };
        matchesTable();
        if (QTest::currentTestFailed())
            return;
        const Rows header = fileRows(r.path);
        std::vector<std::string> titles{"time", "seconds"};
        for (const QString& t : ketrel::liveTitles(f.ParameterTable, r.columns))
            titles.push_back(t.toStdString());
        QCOMPARE(header.front(), titles);

        // The graphs read the records of their three entries; the other record's columns are marked.
        f.PageControl1->setCurrentIndex(kGraphsPage);
        const long onTable = f.Recording.rows();
        // Three more rows are awaited so that the last one comes from the graphs page, even if a
        // read begun on the table page is finished after the switch.
        QVERIFY(r.rowsReach(onTable + 3));
        std::array<int, ketrel::kGraphCount> graphed{};
        QComboBox* selectors[] = {f.ComboBox4, f.ComboBox5, f.ComboBox6};
        // Selector indexes start at 0 and entry numbers at 1.
        for (int g = 0; g < ketrel::kGraphCount; ++g)
            graphed[std::size_t(g)] = selectors[g]->currentIndex() + 1;
        const ketrel::RecordChoice read = ketrel::graphRecords(f.ParameterTable, graphed);
        QVERIFY(read.readSet1 || read.readSet2);
        const std::vector<std::string> last = fileRows(r.path).back();
        for (std::size_t c = 0; c < r.columns.size(); ++c) {
            const int set = f.ParameterTable.entry(r.columns[c]).ParamSet;
            const bool wasRead = set == 1 ? read.readSet1 : read.readSet2;
            // Compared both ways: a column of an unread record must hold the mark, and a column of
            // a read one must not. If all three graphs show record 1 entries, every record 2
            // column is "----".
            QCOMPARE(last[c + 2] == "----", !wasRead);
        }

        f.PageControl1->setCurrentIndex(kSettingsPage);
        // Lets a request still under way finish before the count is taken; the second after that
        // must add nothing.
        ketrel::test::idle(300ms);
        const long idleRows = f.Recording.rows();
        ketrel::test::idle(1s);
        QCOMPARE(f.Recording.rows(), idleRows);

        // Starting from the settings page returns to the table, and the same file gets full rows
        // again, without marks.
        r.startStream();
        QCOMPARE(f.PageControl1->currentIndex(), kParametersPage);
        QVERIFY(r.rowsReach(idleRows + 3));
        matchesTable();
        if (QTest::currentTestFailed())
            return;

        f.RecordButton->click();
        QVERIFY(!f.Recording.active());
        QVERIFY(!f.RecordButton->isChecked());
        QVERIFY(f.RecordLabel->text().isEmpty());
        // The closing message may appear only once the event loop runs, so it is awaited, not
        // checked at once.
        QVERIFY(waitFor([&] { return !boxes.texts.isEmpty(); }, 2s));
        // Counted from the file itself, so the number in the message is held against what was
        // really written.
        const long rows = long(fileRows(r.path).size()) - 1;
        QVERIFY(boxes.texts.front().contains(QDir::toNativeSeparators(r.path)));
        QVERIFY2(boxes.texts.front().endsWith(QStringLiteral("Строк: %1").arg(rows)),
                 qPrintable(boxes.texts.front()));
        // The stream goes on; the file does not.
        ketrel::test::idle(600ms);
        QCOMPARE(long(fileRows(r.path).size()) - 1, rows);
        QVERIFY(f.streamOn());
    }

    // A pulled adapter takes the link down, and the recording with it: every row on disk is whole.
    void pulledAdapterEndsTheRecording()
    {
        Recorder r;
        TMineForm& f = r.form();
        r.recordStream(3);
        if (QTest::currentTestFailed())
            return;
        ketrel::test::BoxCloser boxes;

        r.w.port->unplug();
        // The limit is longer than elsewhere because the window must first notice the lost link.
        QVERIFY(waitFor([&] { return !f.Recording.active(); }, 10s));
        QVERIFY(!f.linkUp());
        QVERIFY(!f.RecordButton->isChecked());
        QVERIFY(!f.RecordButton->isEnabled());
        QVERIFY(waitFor([&] { return !boxes.texts.isEmpty(); }, 2s));
        QVERIFY2(boxes.texts.front().startsWith(QStringLiteral("Нет связи с ЭБУ")),
                 qPrintable(boxes.texts.front()));
        const Rows rows = fileRows(r.path);
        QVERIFY(boxes.texts.front().endsWith(QStringLiteral("Строк: %1").arg(rows.size() - 1)));
        // The header is checked too. A row cut off in the middle would have fewer fields than the
        // two times plus one per column.
        for (const auto& row : rows)
            QCOMPARE(row.size(), r.columns.size() + 2);
    }

    void closingTheWindowEndsTheRecording()
    {
        Recorder r;
        TMineForm& f = r.form();
        r.recordStream(2);
        if (QTest::currentTestFailed())
            return;
        ketrel::test::BoxCloser boxes;
        f.close();
        QVERIFY(waitFor([&] { return !f.isVisible(); }, 5s));
        QVERIFY(!f.Recording.active());
        // The counter keeps its value after the recording has ended, so it can still be compared
        // with the file.
        QCOMPARE(long(fileRows(r.path).size()) - 1, f.Recording.rows());
        // Gives a late message box time to show up before its absence is checked.
        ketrel::test::idle(100ms);
        QVERIFY(boxes.texts.isEmpty());
    }

    // No file, no recording: the button stays up and the stream runs on as it did.
    void noFileNoRecording_data()
    {
        // An empty name stands for a cancelled dialog; message tells whether a box naming the path
        // must appear.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("message");
        QTest::newRow("choice cancelled") << QString() << false;
        QTest::newRow("folder missing") << QStringLiteral("missing/drive.csv") << true;
        QTest::newRow("a folder") << QStringLiteral(".") << true;
    }
    void noFileNoRecording()
    {
        QFETCH(QString, name);
        QFETCH(bool, message);
        Recorder r;
        TMineForm& f = r.form();
        // "missing/drive.csv" lies in a folder that is never created, and "." gives the temporary
        // folder itself, so neither can be opened as a file.
        const QString path = name.isEmpty() ? QString() : QDir(r.dir.path()).filePath(name);
        // Replaces the chooser set by Recorder. It refers to the local path, which must live until
        // the click below.
        f.setRecordFileChooser([&](const QString&) { return path; });
        r.goOnline();
        r.startStream();
        ketrel::test::BoxCloser boxes;
        f.RecordButton->click();
        QVERIFY(!f.Recording.active());
        QVERIFY(!f.RecordButton->isChecked());
        QVERIFY(f.RecordLabel->text().isEmpty());
        if (message) {
            QVERIFY(waitFor([&] { return !boxes.texts.isEmpty(); }, 2s));
            QVERIFY2(boxes.texts.front().contains(QDir::toNativeSeparators(path)),
                     qPrintable(boxes.texts.front()));
        } else {
            ketrel::test::idle(200ms);
            QVERIFY(boxes.texts.isEmpty());
        }
        QVERIFY(f.streamOn());
        QVERIFY(f.linkUp());
        QCOMPARE(f.PageControl1->currentIndex(), kParametersPage);
    }
};

QTEST_MAIN(RecordingWindowTest)
#include "RecordingWindowTest.moc"

// ketrel-cli and the main window on the same simulated unit: the code report is the window's list.
// Needs an X server (DISPLAY, QT_QPA_PLATFORM=xcb); runs in data/ for the window's files.

#include "CliBench.h"

#include "app/MineUnit.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using ketrel::test::CliBench;
using ketrel::test::CliResult;

class CliWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void codesAreTheWindowsLines_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("Obd full") << 0 << QStringLiteral("obd-full");
        QTest::newRow("Korea") << 1 << QStringLiteral("korea");
    }

    // One unit, codes the file describes and codes it does not: listed by the window, then by the tool.
    void codesAreTheWindowsLines()
    {
        QFETCH(int, item);
        QFETCH(QString, protocol);
        CliBench bench;
        bench.ecu->state().setTroubleCodes(
            {{0x0102, 0xE0, 1}, {0x0300, 0x20, 2}, {0x1234, 0x60, 1}, {0xC12A, 0x20, 1}});

        QStringList windowLines;
        {
            TMineForm form(std::make_unique<ketrel::sim::SimPort>(bench.ecu));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.setRadioGroup1ItemIndex(item);
            form.ToolButton2->click();
            QVERIFY(form.linkUp());
            form.Button1->click();
            windowLines = form.Memo1->toPlainText().split(QLatin1Char('\n'));
            form.ToolButton3->click();
        }
        QCOMPARE(windowLines.size(), 6);

        const CliResult r =
            bench.run({"--port", "SIM", "--protocol", protocol.toStdString(), "--folder", ".", "codes"});
        QCOMPARE(r.code, 0);
        const QStringList cliLines = r.outLines();
        QCOMPARE(cliLines.size(), windowLines.size());
        for (int i = 0; i < cliLines.size(); ++i)
            QCOMPARE(cliLines[i], windowLines[i]);
    }
};

QTEST_MAIN(CliWindowTest)
#include "CliWindowTest.moc"

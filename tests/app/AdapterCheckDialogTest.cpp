// The setup dialog's adapter check on the simulated adapter and ECU and on a port that does not
// exist, through a real X server, as a user presses "Проверить".

#include "app/AdapterCheckDialog.h"
#include "app/SerialSetupDialog.h"
#include "platform/SystemSerialPort.h"
#include "sim/SimPort.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace ketrel;

namespace
{

// OffCar and IgnitionOff each clear one flag of the simulated ECU's configuration; NoPort leaves
// the simulation aside and opens a missing path through the system port.
enum class Unit { OnCar, OffCar, IgnitionOff, NoPort };

// Copied out of the check's window before it closes, since the test looks at it only afterwards.
struct Seen {
    QString verdict;
    QStringList steps;
    bool windowAnswered = false;
};

} // namespace

// Lets the enum travel through QVariant, which the data table's columns and QFETCH need.
Q_DECLARE_METATYPE(Unit)

class AdapterCheckDialogTest : public QObject
{
    Q_OBJECT

private:
    // Presses "Проверить" and reads the check's window once it is done; the window must have
    // handled events while the check ran, as it does during its other exchanges.
    static Seen pressCheck(SerialSetupDialog& setup)
    {
        Seen seen;
        QTimer tick;
        int ticksWhileRunning = 0;
        // The click below returns only when the check's window has closed, so the window has to be
        // read and dismissed from a timer that is already running.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            auto* check = qobject_cast<AdapterCheckDialog*>(QApplication::activeModalWidget());
            // No window yet, or a different one: the next tick tries again.
            if (!check)
                return;
            if (!check->finished()) {
                // Each tick that lands here shows that the event loop ran while the check was
                // still busy.
                ++ticksWhileRunning;
                return;
            }
            seen.verdict = check->verdict()->text();
            for (int i = 0; i < check->steps()->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = check->steps()->topLevelItem(i);
                // Joins columns 0, 1 and 3 into one string, such as "Эхо|ошибка|...", which the
                // expected prefixes follow; column 2 is left out.
                seen.steps << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') +
                                  item->text(3);
            }
            // Closes the window, which lets the click return; the texts have to be taken before
            // this.
            check->reject();
        });
        tick.start(20);
        QTest::mouseClick(setup.checkButton(), Qt::LeftButton);
        seen.windowAnswered = ticksWhileRunning > 0;
        return seen;
    }

private slots:
    void namesEachOutcome_data()
    {
        // The column names must match the variable names in the QFETCH lines, which look the
        // values up by them.
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("lastStep");
        // lastStep is a prefix. This one stops after "через", ahead of the part of the text that
        // may differ from run to run.
        QTest::newRow("unit answers")
            << Unit::OnCar << QStringLiteral("Итог: адаптер и блок отвечают")
            << QStringLiteral("Завершение|норма|Блок ответил на StopCommunication через");
        QTest::newRow("adapter off the car")
            << Unit::OffCar << QStringLiteral("Итог: нет эха от адаптера")
            << QStringLiteral("Эхо|ошибка|Нет эха: адаптер не получает питание от автомобиля, не подключён к "
                              "линии или это не его порт");
        QTest::newRow("ignition off")
            << Unit::IgnitionOff << QStringLiteral("Итог: адаптер работает, блок не отвечает")
            << QStringLiteral(
                   "Ответ блока|ошибка|Адаптер работает, блок не отвечает: зажигание выключено, не тот "
                   "разъём или другой протокол");
        // Ends at the colon, so the reason for the failed opening is not compared.
        QTest::newRow("no such port")
            << Unit::NoPort << QStringLiteral("Итог: порт не открывается")
            << QStringLiteral("Порт|ошибка|Порт /dev/ketrel-no-such-port не открывается: ");
    }

    void namesEachOutcome()
    {
        QFETCH(Unit, unit);
        QFETCH(QString, verdict);
        QFETCH(QString, lastStep);

        // The test keeps a share of the ECU, so the port made later in the lambda talks to the
        // unit configured here.
        auto ecu = std::make_shared<sim::AdapterLineEcu>();
        // Starts from the ECU's present configuration, so that only the two flags differ from the
        // defaults.
        sim::EcuConfig config = ecu->config();
        config.adapterOnCar = unit != Unit::OffCar;
        config.ignitionOn = unit != Unit::IgnitionOff;
        ecu->setConfig(config);
        SerialSettings settings;
        settings.port = unit == Unit::NoPort ? "/dev/ketrel-no-such-port" : "SIM";
        std::string checked;
        SerialSetupDialog setup(settings, {"SIM"});
        setup.offerAdapterCheck(
            [&](const SerialSettings& chosen) -> std::unique_ptr<SerialPort> {
                // Records the port the dialog handed over, to be compared with the configured one
                // after the check.
                checked = chosen.port;
                std::unique_ptr<SerialPort> port;
                if (chosen.port == "SIM")
                    port = std::make_unique<sim::SimPort>(ecu);
                else
                    port = makeSystemSerialPort();
                port->setSettings(chosen);
                return port;
            },
            false);
        setup.show();
        // The click needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        QVERIFY(setup.checkButton()->isEnabled());

        // QVERIFY and QCOMPARE leave the function on failure with a plain return, so pressCheck,
        // which returns a value, only gathers and the checks stand here.
        const Seen seen = pressCheck(setup);
        QCOMPARE(checked, settings.port);
        QCOMPARE(seen.verdict, verdict);
        // The emptiness test comes first because last() needs an element; it also covers the
        // first() below. On failure, the whole list of steps is printed.
        QVERIFY2(!seen.steps.isEmpty() && seen.steps.last().startsWith(lastStep),
                 qPrintable(seen.steps.join(QLatin1Char('\n'))));
        QCOMPARE(seen.steps.first().section(QLatin1Char('|'), 0, 0), QStringLiteral("Порт"));
        // EF 8F are the key bytes startCommunication puts in its reply, so finding them shows that
        // the unit's answer reached the window.
        if (unit == Unit::OnCar)
            QVERIFY2(seen.steps.join(QLatin1Char('\n')).contains(QStringLiteral("ключевые байты EF 8F")),
                     qPrintable(seen.steps.join(QLatin1Char('\n'))));
        // A missing port may fail before the first 20 ms tick, so that row is exempt.
        if (unit != Unit::NoPort)
            QVERIFY2(seen.windowAnswered, "the window handled its timers while the check ran");
        // The setup dialog is still open and its choice unchanged.
        QVERIFY(setup.isVisible());
        QCOMPARE(setup.settings().port, settings.port);
    }

    void offeredOnlyWhileTheLinkIsDown()
    {
        SerialSettings settings;
        // With no call to offerAdapterCheck, the button has nothing to run and stays disabled.
        SerialSetupDialog without(settings, {"SIM"});
        QVERIFY(!without.checkButton()->isEnabled());

        SerialSetupDialog linked(settings, {"SIM"});
        bool made = false;
        linked.offerAdapterCheck(
            [&](const SerialSettings&) -> std::unique_ptr<SerialPort> {
                made = true;
                return std::make_unique<sim::SimPort>();
            },
            true);
        QVERIFY(!linked.checkButton()->isEnabled());
        QVERIFY(linked.checkButton()->toolTip().contains(QStringLiteral("Сначала отключитесь")));
        // The click on the disabled button must have no effect, which shows in the factory not
        // having been called.
        QTest::mouseClick(linked.checkButton(), Qt::LeftButton);
        QVERIFY(!made);
    }

    // The button takes the empty left end of the row of OK and Cancel: it overlaps neither, nor
    // anything above it, and the dialog still holds it whole.
    void buttonSitsInTheFreeSpaceOfTheButtonRow()
    {
        SerialSettings settings;
        SerialSetupDialog setup(settings, {"SIM"});
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        const QRect check = setup.checkButton()->geometry();
        const QPushButton* ok = setup.buttons()->button(QDialogButtonBox::Ok);
        const QPushButton* cancel = setup.buttons()->button(QDialogButtonBox::Cancel);
        // The buttons' geometry is relative to their box, so it is moved by the box's position
        // before being compared with the check button: x 100 in a box at x 200 becomes 300.
        const QPoint box = setup.buttons()->pos();
        for (const QPushButton* b : {ok, cancel}) {
            const QRect r = b->geometry().translated(box);
            QVERIFY(!r.intersects(check));
            // Allows one pixel, since the centre of a QRect is rounded to whole pixels.
            QVERIFY(qAbs(r.center().y() - check.center().y()) <= 1);
            QVERIFY(r.left() > check.right());
        }
        // QRect::bottom() is the last row inside the rectangle, so strictly greater means that the
        // two share no row.
        QVERIFY(check.top() > setup.flowBox()->geometry().bottom());
        QVERIFY(setup.rect().contains(check));
    }
};

// Supplies main() with the application object. The test class is declared in a .cpp, so moc's
// output for it has to be included below the class.
QTEST_MAIN(AdapterCheckDialogTest)
#include "AdapterCheckDialogTest.moc"

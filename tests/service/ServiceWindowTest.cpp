// The service handlers of the window against the simulated adapter and ECU: the bytes on the line
// and the link state after each action.

#include "livedata/ParameterFile.h"
#include "livedata/RecordDefinitions.h"
#include "platform/MessageBoxes.h"
#include "platform/NumberText.h"
#include "tests/support/BoxCloser.h"
#include "tests/support/Hex.h"
#include "tests/support/LinkProbe.h"
#include "tests/support/SimWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

using ketrel::Bytes;
using ketrel::test::BoxCloser;
using ketrel::test::hexText;
using ketrel::test::SimWindow;
using namespace std::chrono_literals;

// Lets the scripted answer, where an empty optional means silence, travel through a test data
// column. The macro specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<Bytes>)

namespace
{

// Indexes of the protocol radio group. The adaptation rows show the difference that matters here:
// kKorea wraps the adaptation in record definitions, kObdFull sends the adaptation alone.
constexpr int kObdFull = 0;
constexpr int kKorea = 1;

// The take-over items used below: "Регулятор ХХ положение" and "Угол опережения зажигания".
constexpr int kIdleAirItem = 2;
// Items count from 0 as positions in ComboBox2, entries count from 1 in the parameter table. An
// item and its entry must be changed together, since the take-over gets its range and its value
// text from the entry that belongs to the chosen item.
constexpr int kIdleAirEntry = 24;
constexpr int kAdvanceItem = 3;
constexpr int kAdvanceEntry = 3;

} // namespace

// Drives a real form by clicks and slider moves and reads back what reached the simulated ECU.
// Most tests follow one pattern: connect, give the chosen item a range and a value text, take over
// with Button14, which arms the slider through ControlHeld, then move the slider or give control
// back with Button15. The line record accumulates until it is cleared, so a test clears it
// wherever earlier requests must not count.
class ServiceWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimWindow> m_w;

    // Valid only between init and cleanup, while m_w holds a window.
    TMineForm& form() { return *m_w->form; }
    std::vector<Bytes> sent() const { return m_w->requestsSent(); }
    // An unanswered request may go out a second time: the worker retries unless the supervision,
    // seeing the link lost, has closed the port first.
    std::vector<Bytes> sentWithoutRetries() const
    {
        // Only neighbouring equal requests are merged: 11 02, 11 02 becomes a single 11 02, while
        // the same request sent again after a different one stays. Used for unanswered cases only,
        // because it would also hide a genuine double send.
        std::vector<Bytes> out = sent();
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // As the user does: connect with the toolbar, then forget what the connect sent.
    bool connectLink()
    {
        // Returns false when either the link or the port did not come up, so callers wrap it in
        // QVERIFY and stop there.
        form().ToolButton2Click();
        if (!form().linkUp() || !form().portOpen())
            return false;
        m_w->ecu->clearLineRecord();
        return true;
    }

    // A parameter table whose first 24 entries are bytes of range 0..255, with some ranges replaced.
    void setRanges(const std::map<int, std::pair<int, int>>& ranges)
    {
        // The table is built anew and replaces the form's whole table, so a second call drops the
        // ranges given by the first. A test that needs two special ranges passes both in one map.
        ketrel::ParameterTable table;
        for (int n = 1; n <= 24; ++n) {
            ketrel::ParameterEntry e;
            e.ParamName = QStringLiteral("P%1").arg(n);
            e.ParamKind = ketrel::kByteValue;
            e.ParamSet = 1;
            e.ParamPosition = n;
            e.ParamMax = 255;
            e.ParamDivisor = 1;
            // Entries not named in the map keep the maximum of 255 set above and the default
            // minimum.
            if (auto it = ranges.find(n); it != ranges.end()) {
                e.ParamMin = it->second.first;
                e.ParamMax = it->second.second;
            }
            table.append(e);
        }
        form().ParameterTable = table;
    }

    // Puts a value text in place directly, so that a take-over finds one without a stream having
    // run. The entry number is the same one that setRanges uses.
    void setValueText(int entry, const QString& text) { form().ParamValues.set(entry, text); }

    void chooseAdjustItem(int item)
    {
        // A choice by the user, which runs ComboBox2Change; the program's own setCurrentIndex does not.
        form().ComboBox2->setCurrentIndex(item);
        emit form().ComboBox2->activated(item);
    }

private slots:
    void initTestCase()
    {
        // Tests that provoke an error expect its text in a message box, which BoxCloser collects,
        // so the reporter has to be installed before the first of them runs.
        ketrel::installMessageBoxErrorReporter();
        // The value texts are read with the user's separator; the comma shows that it is used.
        QCOMPARE(ketrel::localeDecimalSeparator(), QChar(u','));
    }

    // Runs before every test function and again for every data row, so no row inherits a slider
    // range, an armed state or a scripted service from the one before.
    void init()
    {
        m_w = std::make_unique<SimWindow>();
        form().show();
        // "Параметры": the supervision does not end a stream there.
        form().PageControl1->setCurrentIndex(1);
        // The sim's defaults for the record definitions may change; these tests need them accepted.
        m_w->ecu->setService(0x2C, [](const Bytes& r, auto&) -> std::optional<Bytes> {
            return Bytes{0x6C, r.size() > 1 ? r[1] : std::uint8_t{0}};
        });
    }

    // QtTest calls this after a failed test too, so the window and its link are gone before the
    // next init builds new ones.
    void cleanup() { m_w.reset(); }

    void resets_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<Bytes>("reset");
        QTest::addColumn<std::optional<Bytes>>("answer");
        QTest::addColumn<std::vector<Bytes>>("expected");

        // Unanswered: the link is lost, so no StopCommunication.
        QTest::newRow("general reset answered")
            << 3 << Bytes{0x11, 0x01} << std::optional<Bytes>(Bytes{0x51, 0x01})
            << std::vector<Bytes>{{0x11, 0x01}, {0x82}};
        QTest::newRow("adaptation reset unanswered")
            << 4 << Bytes{0x11, 0x02} << std::optional<Bytes>() << std::vector<Bytes>{{0x11, 0x02}};
        // A refusal is still an answer: the link is alive, so the window disconnects in the same
        // orderly way as after an accepted reset.
        QTest::newRow("adaptation reset refused")
            << 4 << Bytes{0x11, 0x02} << std::optional<Bytes>(Bytes{0x7F, 0x11, 0x12})
            << std::vector<Bytes>{{0x11, 0x02}, {0x82}};
    }

    void resets()
    {
        QFETCH(int, button);
        QFETCH(Bytes, reset);
        QFETCH(std::optional<Bytes>, answer);
        QFETCH(std::vector<Bytes>, expected);

        QVERIFY(connectLink());
        m_w->ecu->setService(0x11, [answer](const Bytes&, auto&) { return answer; });
        // Switched on by hand so that the last check proves something: the click has to turn it
        // off again as part of the disconnect.
        form().setStreamOn(true);

        (button == 3 ? form().Button3 : form().Button4)->click();

        // With silence the number of sends depends on whether the retry or the port closing came
        // first, so only then are repeats merged. Answered rows are compared exactly.
        QCOMPARE(hexText(answer ? sent() : sentWithoutRetries()), hexText(expected));
        QVERIFY(!form().portOpen());
        QVERIFY(!form().linkUp());
        QVERIFY(!form().streamOn());
    }

    void adaptation_data()
    {
        // The expected lists give the full order on the line: adapt definitions, the adaptation,
        // then the stream definitions that put the records back.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<std::optional<Bytes>>("answer");
        QTest::addColumn<std::vector<Bytes>>("expected");
        QTest::addColumn<bool>("linkUp");

        const Bytes adapt{0x30, 0x2C, 0x07, 0xFF};
        const std::optional<Bytes> confirmed(Bytes{0x70, 0x2C, 0x07});
        QTest::newRow("answered") << kKorea << confirmed
                                  << std::vector<Bytes>{ketrel::AdaptDefinition1(),
                                                        ketrel::AdaptDefinition2(), adapt,
                                                        ketrel::StreamDefinition1(),
                                                        ketrel::StreamDefinition2()}
                                  << true;
        // With the link lost the stream layouts cannot be restored.
        QTest::newRow("unanswered") << kKorea << std::optional<Bytes>()
                                    << std::vector<Bytes>{ketrel::AdaptDefinition1(),
                                                          ketrel::AdaptDefinition2(), adapt}
                                    << false;
        // A refused adaptation has changed the record layouts just as an accepted one has, so the
        // stream definitions must still follow.
        QTest::newRow("refused") << kKorea << std::optional<Bytes>(Bytes{0x7F, 0x30, 0x22})
                                 << std::vector<Bytes>{ketrel::AdaptDefinition1(), ketrel::AdaptDefinition2(),
                                                       adapt, ketrel::StreamDefinition1(),
                                                       ketrel::StreamDefinition2()}
                                 << true;
        // Without definitions beforehand there is nothing to restore afterwards, so the adaptation
        // stands alone even though it was confirmed.
        QTest::newRow("Obd full: no definitions")
            << kObdFull << confirmed << std::vector<Bytes>{adapt} << true;
    }

    void adaptation()
    {
        QFETCH(int, protocol);
        QFETCH(std::optional<Bytes>, answer);
        QFETCH(std::vector<Bytes>, expected);
        QFETCH(bool, linkUp);

        form().setRadioGroup1ItemIndex(protocol);
        QVERIFY(connectLink());
        // Covers the adaptation request only. The definitions around it start with 0x2C and are
        // accepted by the service that init installed.
        m_w->ecu->setService(0x30, [answer](const Bytes&, auto&) { return answer; });

        form().Button5->click();

        QCOMPARE(hexText(answer ? sent() : sentWithoutRetries()), hexText(expected));
        QCOMPARE(form().linkUp(), linkUp);
    }

    // Each panel acts on its own list's item, so both columns of a row are sent without touching
    // a selection in between.
    void actuatorsFromBothPanels()
    {
        // The three requests one list item can send: switch on, switch off, and give control back
        // to the ECU.
        struct Row {
            Bytes on, off, release;
        };
        // The first four items share the second byte 0x32 and are told apart by the last byte,
        // 0x00 to 0x03; the others have a second byte of their own. On and off differ in the byte
        // after 0x07, 0xFF against 0x00. A release has 0x00 where the others have 0x07 and carries
        // no value byte, so for the first item it is 30 32 00 00.
        const Row table[11] = {
            {{0x30, 0x32, 0x07, 0xFF, 0x00}, {0x30, 0x32, 0x07, 0x00, 0x00}, {0x30, 0x32, 0x00, 0x00}},
            {{0x30, 0x32, 0x07, 0xFF, 0x01}, {0x30, 0x32, 0x07, 0x00, 0x01}, {0x30, 0x32, 0x00, 0x01}},
            {{0x30, 0x32, 0x07, 0xFF, 0x02}, {0x30, 0x32, 0x07, 0x00, 0x02}, {0x30, 0x32, 0x00, 0x02}},
            {{0x30, 0x32, 0x07, 0xFF, 0x03}, {0x30, 0x32, 0x07, 0x00, 0x03}, {0x30, 0x32, 0x00, 0x03}},
            {{0x30, 0x15, 0x07, 0xFF}, {0x30, 0x15, 0x07, 0x00}, {0x30, 0x15, 0x00}},
            {{0x30, 0x13, 0x07, 0xFF}, {0x30, 0x13, 0x07, 0x00}, {0x30, 0x13, 0x00}},
            {{0x30, 0x14, 0x07, 0xFF}, {0x30, 0x14, 0x07, 0x00}, {0x30, 0x14, 0x00}},
            {{0x30, 0x12, 0x07, 0xFF}, {0x30, 0x12, 0x07, 0x00}, {0x30, 0x12, 0x00}},
            {{0x30, 0x10, 0x07, 0xFF}, {0x30, 0x10, 0x07, 0x00}, {0x30, 0x10, 0x00}},
            {{0x30, 0x31, 0x07, 0xFF}, {0x30, 0x31, 0x07, 0x00}, {0x30, 0x31, 0x00}},
            {{0x30, 0x37, 0x07, 0xFF}, {0x30, 0x37, 0x07, 0x00}, {0x30, 0x37, 0x00}},
        };
        QVERIFY(connectLink());
        // A refusal is only stored; it must not stop the next click.
        m_w->ecu->setService(0x30, [](const Bytes&, auto&) {
            return std::optional<Bytes>(Bytes{0x7F, 0x30, 0x31});
        });

        // The lists run in opposite directions, 0 with 10, 1 with 9 and so on, so each panel
        // covers all its items and a panel reading the other's list is caught. Only at 5 with 5 do
        // both show the same item.
        for (int upper = 0; upper < 11; ++upper) {
            const int lower = 10 - upper;
            form().ComboBox1->setCurrentIndex(upper);
            form().ComboBox3->setCurrentIndex(lower);
            // The first button of a pair belongs to ComboBox1, the second to ComboBox3. The pairs
            // stand in the order of the actions below, on, off, release, and the index a ties the
            // two arrays together.
            const std::pair<QPushButton*, QPushButton*> clicks[] = {{form().Button8, form().Button11},
                                                                    {form().Button10, form().Button12},
                                                                    {form().Button9, form().Button13}};
            // Pointers to members let one loop pick the same column from two different rows.
            const Bytes Row::*actions[] = {&Row::on, &Row::off, &Row::release};
            for (int a = 0; a < 3; ++a) {
                m_w->ecu->clearLineRecord();
                clicks[a].first->click();
                clicks[a].second->click();
                // The upper button is clicked first, so its request has to come first on the line.
                const std::vector<Bytes> expected{table[upper].*actions[a], table[lower].*actions[a]};
                QVERIFY2(sent() == expected, qPrintable(QStringLiteral("items %1/%2, action %3: sent %4")
                                                            .arg(upper)
                                                            .arg(lower)
                                                            .arg(a)
                                                            .arg(hexText(sent()))));
                QCOMPARE(hexText(form().lastResponse()), QStringLiteral("7F 30 31"));
            }
        }
        // After 66 refused requests the link is still up: a refusal does not count as a lost link.
        QVERIFY(form().linkUp());
    }

    void busyLinkSendsNothing()
    {
        QVERIFY(connectLink());
        // A complete take-over first, so the slider is armed and the move further down would send
        // an adjustment if the link were idle.
        setRanges({{kIdleAirEntry, {0, 100}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        chooseAdjustItem(kIdleAirItem);
        form().Button14->click();
        m_w->ecu->clearLineRecord();
        // A marker that none of the scripted answers contains. If it is still there at the end, no
        // handler replaced the stored response.
        KwpLinkProbe::setLastResponse(form(), {0xAA});

        // As if a timer handler ran these nested inside another request's wait.
        KwpLinkProbe::setRequestIdle(form(), false);
        for (QPushButton* b :
             {form().Button3, form().Button4, form().Button8, form().Button9, form().Button10,
              form().Button11, form().Button12, form().Button13, form().Button15})
            b->click();
        form().ScrollBar1->setPosition(70);
        // Set back before the checks, because a failing check leaves the function at once and the
        // link would go into its teardown still marked busy.
        KwpLinkProbe::setRequestIdle(form(), true);

        QCOMPARE(hexText(sent()), QString());
        QCOMPARE(hexText(form().lastResponse()), QStringLiteral("AA"));
        QVERIFY(form().portOpen());
        // The label follows the slider even when the adjustment cannot be sent.
        QCOMPARE(form().Label5->text(), QStringLiteral("70"));
    }

    // Two separate ways of being unable to send: a port that was never opened, and an open port
    // whose link flag has dropped. The handlers have to respect both.
    void linkDownSendsNothing_data()
    {
        QTest::addColumn<bool>("portOpen");
        QTest::newRow("port closed") << false;
        QTest::newRow("port open, link lost") << true;
    }

    void linkDownSendsNothing()
    {
        QFETCH(bool, portOpen);
        if (portOpen) {
            QVERIFY(connectLink());
            form().setLinkUp(false);
        }
        setRanges({{kIdleAirEntry, {0, 100}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        // Armed by hand, since no take-over can succeed in this state. Without it the slider move
        // would send nothing for the wrong reason.
        form().ControlHeld = true;
        KwpLinkProbe::setLastResponse(form(), {0xAA});

        for (QPushButton* b :
             {form().Button3, form().Button4, form().Button5, form().Button8, form().Button9, form().Button10,
              form().Button11, form().Button12, form().Button13, form().Button14, form().Button15})
            b->click();
        form().ScrollBar1->setPosition(70);

        QCOMPARE(hexText(sent()), QString());
        QCOMPARE(hexText(form().lastResponse()), QStringLiteral("AA"));
        // The take-over did not fit the slider; the slider still shows its position.
        QCOMPARE(form().ScrollBar1->maximum(), 255);
        QCOMPARE(form().Label5->text(), QStringLiteral("70"));
    }

    // Shows the order inside a take-over: the range is applied, the record is read, the value text
    // is converted, and only then is the slider armed. No value text has been set, so the
    // conversion fails after the first two steps have taken effect, and the slider stays unarmed
    // with the new range 0 to 100.
    void firstTakeOverBeforeAnyStream()
    {
        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {0, 100}}});
        chooseAdjustItem(kIdleAirItem);
        // Has to exist before the click: a message box blocks the handler until something closes
        // it.
        BoxCloser boxes;

        form().Button14->click();

        QCOMPARE(hexText(sent()), QStringLiteral("[21 F0]"));
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("'' is not a valid floating point value")});
        QVERIFY(!form().ControlHeld);
        QCOMPARE(form().ScrollBar1->minimum(), 0);
        QCOMPARE(form().ScrollBar1->maximum(), 100);
    }

    void takeOverPositionsFromTheValueText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("readSet1");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("requests");

        // Halves go to the even neighbour, so 12,5 gives 12 while 13,5 gives 14. The two rows
        // together rule out both rounding up and cutting off.
        QTest::newRow("12,5 rounds to even 12") << "12,5" << false << 12 << "[21 F0]";
        QTest::newRow("13,5 rounds to even 14") << "13,5" << false << 14 << "[21 F0]";
        // The value lies outside the entry's range 0 to 100, and the slider stops at its maximum.
        QTest::newRow("130 clamped") << "130" << false << 100 << "[21 F0]";
        // With ReadSet1 set the record is already being polled, so the take-over uses the present
        // value text and sends no 21 F0 of its own.
        QTest::newRow("record 1 polled: no read") << "40" << true << 40 << "";
    }

    void takeOverPositionsFromTheValueText()
    {
        QFETCH(QString, value);
        QFETCH(bool, readSet1);
        QFETCH(int, position);
        QFETCH(QString, requests);

        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {0, 100}}});
        setValueText(kIdleAirEntry, value);
        chooseAdjustItem(kIdleAirItem);
        form().ReadSet1 = readSet1;

        form().Button14->click();

        // Not armed while it moved: no adjustment.
        QCOMPARE(hexText(sent()), requests);
        QCOMPARE(form().ScrollBar1->position(), position);
        QCOMPARE(form().Label5->text(), QString::number(position));
        QVERIFY(form().ControlHeld);
    }

    // The slider position is scaled from the range 0 to 100 onto one byte: 100 gives FF, 0 gives
    // 00, and 50 gives 127.5, rounded to 128, which is 80.
    void armedSliderSendsAdjustments()
    {
        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {0, 100}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        chooseAdjustItem(kIdleAirItem);
        form().Button14->click();
        QCOMPARE(hexText(sent()), QStringLiteral("[21 F0]"));

        m_w->ecu->clearLineRecord();
        // The take-over left the slider at 50, so End, Home and the return to 50 are three real
        // changes and give three requests.
        QTest::keyClick(form().ScrollBar1, Qt::Key_End);
        QTest::keyClick(form().ScrollBar1, Qt::Key_Home);
        form().ScrollBar1->setPosition(50);
        QCOMPARE(hexText(sent()), QStringLiteral("[30 16 07 FF] [30 16 07 00] [30 16 07 80]"));

        // Re-armed: the move to the new value is sent at once, after the record read.
        m_w->ecu->clearLineRecord();
        // The slider is still armed from the first take-over, so moving it from 50 to 20 counts as
        // an adjustment: 20 of 100 is 51 of 255, which is 33 in hex.
        setValueText(kIdleAirEntry, QStringLiteral("20"));
        form().Button14->click();
        QCOMPARE(hexText(sent()), QStringLiteral("[21 F0] [30 16 07 33]"));

        // Control given back, the slider still armed.
        m_w->ecu->clearLineRecord();
        // Button15 sends the release but leaves ControlHeld set, so the next move takes control
        // again with a fresh adjustment.
        form().Button15->click();
        form().ScrollBar1->setPosition(100);
        QCOMPARE(hexText(sent()), QStringLiteral("[30 16 00] [30 16 07 FF]"));
        QVERIFY(form().ControlHeld);
    }

    void listChangeDisarmsUntilTheNextTakeOver()
    {
        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {0, 100}}, {kAdvanceEntry, {0, 100}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        setValueText(kAdvanceEntry, QStringLiteral("10"));
        chooseAdjustItem(kIdleAirItem);
        form().Button14->click();

        // Choosing another item disarms the slider. Otherwise the next move would send a position
        // meant for the first item's range to the second item.
        chooseAdjustItem(kAdvanceItem);
        m_w->ecu->clearLineRecord();
        form().Button15->click();
        form().ScrollBar1->setPosition(30);
        QCOMPARE(hexText(sent()), QString());
        QVERIFY(!form().ControlHeld);
        QCOMPARE(form().Label5->text(), QStringLiteral("30"));

        // Once armed for the new item, Button15 sends that item's release, 30 23 00. The move from
        // 30 to the value 10 happened before arming and is not on the line.
        form().Button14->click();
        form().Button15->click();
        QCOMPARE(hexText(sent()), QStringLiteral("[21 F0] [30 23 00]"));
    }

    void singlePositionRange()
    {
        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {50, 50}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        chooseAdjustItem(kIdleAirItem);
        form().Button14->click();
        QVERIFY(form().ControlHeld);
        QCOMPARE(form().ScrollBar1->position(), 50);

        // 60 is clamped back to 50 and Home finds the slider already at its minimum. Neither is a
        // change, so the take-over's record read remains the only request.
        form().ScrollBar1->setPosition(60);
        QTest::keyClick(form().ScrollBar1, Qt::Key_Home);
        QCOMPARE(hexText(sent()), QStringLiteral("[21 F0]"));
    }

    void refusedRanges_data()
    {
        QTest::addColumn<int>("oldMin");
        QTest::addColumn<int>("oldMax");
        QTest::addColumn<int>("newMin");
        QTest::addColumn<int>("newMax");
        QTest::addColumn<int>("minAfter");
        QTest::addColumn<int>("maxAfter");

        // The maximum 50 lies below the old minimum 100 and is refused at once, so the old range
        // stays untouched.
        QTest::newRow("new range wholly below") << 100 << 200 << 0 << 50 << 100 << 200;
        // The maximum is taken before the minimum is refused.
        QTest::newRow("minimum above maximum") << 0 << 100 << 60 << 50 << 0 << 50;
        // The maximum -10 is below the current minimum 0, so it is refused before the new minimum
        // is looked at.
        QTest::newRow("negative maximum") << 0 << 100 << -20 << -10 << 0 << 100;
    }

    void refusedRanges()
    {
        QFETCH(int, oldMin);
        QFETCH(int, oldMax);
        QFETCH(int, newMin);
        QFETCH(int, newMax);
        QFETCH(int, minAfter);
        QFETCH(int, maxAfter);

        QVERIFY(connectLink());
        // Entry 23 is the first item's ("Клап. рециркуляции выхлопа"), the old range.
        setRanges({{23, {oldMin, oldMax}}, {kIdleAirEntry, {newMin, newMax}}});
        // The old minimum is inside the old range, so this first take-over succeeds and leaves the
        // slider with the range the refusal is tested against. No item is chosen for it: a new
        // window starts on the first one.
        setValueText(23, QString::number(oldMin));
        setValueText(kIdleAirEntry, QString::number(newMax));
        form().Button14->click();
        QVERIFY(form().ControlHeld);

        chooseAdjustItem(kIdleAirItem);
        m_w->ecu->clearLineRecord();
        BoxCloser boxes;
        form().Button14->click();

        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Scrollbar property out of range")});
        // The range is applied before the record is read, so a refused range leaves the line
        // silent.
        QCOMPARE(hexText(sent()), QString());
        QVERIFY(!form().ControlHeld);
        QCOMPARE(form().ScrollBar1->minimum(), minAfter);
        QCOMPARE(form().ScrollBar1->maximum(), maxAfter);
    }

    // StreamOn is held at false for the exchange only, then given back as it was: set to true
    // without a stream it would silence the keep-alive.
    void armedChangeKeepsStreamOn_data()
    {
        QTest::addColumn<bool>("streamOn");
        QTest::newRow("no stream") << false;
        QTest::newRow("stream running") << true;
    }

    void armedChangeKeepsStreamOn()
    {
        QFETCH(bool, streamOn);

        QVERIFY(connectLink());
        setRanges({{kIdleAirEntry, {0, 100}}});
        setValueText(kIdleAirEntry, QStringLiteral("50"));
        chooseAdjustItem(kIdleAirItem);
        // Suppresses the take-over's record read, so the adjustment is the only request the test
        // has to expect.
        form().ReadSet1 = true;
        form().Button14->click();

        // Starts at -1, which neither branch of the service stores, so an exchange that never took
        // place cannot pass as one that saw false. It is shared because the service keeps its copy
        // in the simulated ECU, which outlives this function, and atomic so that the service may
        // run on another thread.
        auto seenDuringExchange = std::make_shared<std::atomic<int>>(-1);
        const KwpLink* link = &form();
        m_w->ecu->setService(0x30, [seenDuringExchange, link](const Bytes& r, auto&) {
            seenDuringExchange->store(link->streamOn() ? 1 : 0);
            return std::optional<Bytes>(Bytes{0x70, r[1], 0x07});
        });
        // Set after the take-over, so the flag the service sees is the one the slider's own
        // exchange put there.
        form().setStreamOn(streamOn);
        form().ScrollBar1->setPosition(60);

        // 60 of 100 scales to 153 of 255, which is 99 in hex.
        QCOMPARE(hexText(sent()), QStringLiteral("[30 16 07 99]"));
        QCOMPARE(seenDuringExchange->load(), 0);
        QCOMPARE(form().streamOn(), streamOn);
        QCOMPARE(hexText(form().lastResponse()), QStringLiteral("70 16 07"));
    }

    // As a user sees it: the stream shows the simulated engine following the service buttons.
    void endToEndWithTheStream()
    {
        constexpr int kFuelPumpItem = 7;
        constexpr int kFuelPumpEntry = 33; // FPUMP, bit 0 of record 1's last byte
        // Grid rows count from 0 and entries from 1, hence the subtraction. A cell that has not
        // been filled yet has no item and reads as an empty text.
        auto cell = [this](int entry) {
            const QTableWidgetItem* item = form().ValueGrid->item(entry - 1, 1);
            return item ? item->text() : QString();
        };
        // The grid changes only when a later record arrives, so a check has to wait for the text
        // rather than read it once. It gives up after three seconds.
        auto shows = [&](int entry, const QString& text) {
            return ketrel::test::waitFor([&] { return cell(entry) == text; }, 3s);
        };

        QVERIFY(connectLink());
        form().setRadioGroupItemIndex(0);
        form().ToolButton9Click();
        QVERIFY2(shows(kFuelPumpEntry, QStringLiteral("да")), qPrintable(cell(kFuelPumpEntry)));

        form().ComboBox1->setCurrentIndex(kFuelPumpItem);
        // Button10 switches the chosen item off and Button8 switches it on again. The change is
        // seen through the streamed record, not through the answer to the request.
        form().Button10->click();
        QVERIFY2(shows(kFuelPumpEntry, QStringLiteral("нет")), qPrintable(cell(kFuelPumpEntry)));
        form().Button8->click();
        QVERIFY2(shows(kFuelPumpEntry, QStringLiteral("да")), qPrintable(cell(kFuelPumpEntry)));

        // The idle air control position, 0..255 steps, sent as the position itself.
        chooseAdjustItem(kIdleAirItem);
        form().Button14->click();
        QVERIFY(form().ControlHeld);
        // The take-over must have placed the slider on the value the grid shows, converted with
        // the same separator rules as the form uses.
        const QString own = cell(kIdleAirEntry);
        QCOMPARE(form().ScrollBar1->position(), qRound(ketrel::textToNumber(own)));
        for (int position : {100, 180}) {
            form().ScrollBar1->setPosition(position);
            QVERIFY2(shows(kIdleAirEntry, QString::number(position)), qPrintable(cell(kIdleAirEntry)));
        }
        // Each adjustment lowers the flag for its exchange, so this confirms that it came back and
        // the stream outlived them.
        QVERIFY(form().streamOn());

        form().Button15->click();
        // The value the ECU returns to is its own affair; it is enough that the grid leaves the
        // last commanded 180.
        QVERIFY2(ketrel::test::waitFor([&] { return cell(kIdleAirEntry) != QStringLiteral("180"); }, 3s),
                 qPrintable(cell(kIdleAirEntry)));
    }
};

QTEST_MAIN(ServiceWindowTest)

#include "ServiceWindowTest.moc"

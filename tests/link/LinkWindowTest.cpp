// Link management and the record definitions, through the window on the simulated adapter and ECU.
#include "tests/support/BoxCloser.h"
#include "tests/support/LinkProbe.h"
#include "tests/support/SimWindow.h"

#include "livedata/RecordDefinitions.h"
#include "platform/ErrorGuard.h"
#include "platform/MessageBoxes.h"
#include "platform/SystemSerialPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <optional>

using ketrel::Bytes;
using ketrel::sim::Fault;
using ketrel::sim::FaultSpec;
using ketrel::test::BoxCloser;
using ketrel::test::SimWindow;
using namespace std::chrono_literals;

// Lets QTest data columns carry an optional answer, where nullopt stands for an ECU that stays
// silent. The macro specialises a Qt template, so it stands outside every namespace and ahead of
// the first column that uses the type.
Q_DECLARE_METATYPE(std::optional<ketrel::Bytes>)

namespace QTest
{
// QCOMPARE calls this to print a mismatch: {0x7F, 0x2C} reads "7f 2c", the last space trimmed. The
// text is copied with qstrdup because QTest takes a char array it can free itself, and the
// QByteArray dies on return.
template <> char* toString(const ketrel::Bytes& bytes)
{
    QByteArray text;
    for (std::uint8_t b : bytes)
        text += QByteArray::number(b, 16).rightJustified(2, '0') + ' ';
    return qstrdup(text.trimmed().constData());
}
// Prints each request as its length and its first 24 characters. A byte takes three characters, so
// that is eight bytes: enough to tell requests apart without a 158-byte definition flooding the
// log.
template <> char* toString(const std::vector<ketrel::Bytes>& requests)
{
    QByteArray text;
    for (const ketrel::Bytes& r : requests)
        text += '[' + QByteArray::number(qulonglong(r.size())) +
                " bytes: " + QByteArray(toString(r)).left(24) + "] ";
    return qstrdup(text.constData());
}
} // namespace QTest

namespace
{

// Item indexes for RadioGroup1. Of the two, only kKorea makes a connect send the record
// definitions.
constexpr int kObdFull = 0;
constexpr int kKorea = 1;

// Longer than two supervision ticks on a loaded machine.
constexpr auto kTick = 100ms;

// The config is read, changed in one field and written back, so the ECU's other settings stay.
// This has to happen before a connect, as the wake-up comes first. The window is shown because the
// close tests look at its visibility.
std::unique_ptr<SimWindow> makeWindow()
{
    auto w = std::make_unique<SimWindow>();
    // A preempted wake-up pulse would add a second StartCommunication; its timing is tested elsewhere.
    auto config = w->ecu->config();
    config.wakeTolerance = 15ms;
    w->ecu->setConfig(config);
    w->form->show();
    return w;
}

// Answers a service with fixed bytes, or stays silent.
void answer(SimWindow& w, std::uint8_t sid, std::optional<Bytes> reply)
{
    // The reply is captured by value: the handler runs during later requests, when this function's
    // argument is gone.
    w.ecu->setService(sid, [reply](const Bytes&, ketrel::sim::AdapterLineEcu::Context&) { return reply; });
}

// The protocol must be chosen before the click, which runs the whole connect, retries included,
// before it returns. Callers can therefore check the result on the next line.
void connectWith(SimWindow& w, int protocol)
{
    w.form->setRadioGroup1ItemIndex(protocol);
    w.form->ToolButton2->click();
}

// Brings the window online and lets the supervision switch the toolbar.
void goOnline(SimWindow& w, int protocol = kObdFull)
{
    // Connecting starts the supervision, but the keep-alive timer comes on only at a supervision
    // tick, so the helper waits for that as well. A failed QVERIFY here leaves only this helper:
    // the test is marked failed, yet its body goes on.
    connectWith(w, protocol);
    QVERIFY(w.form->linkUp());
    // Loaded two cores: 2-20 ms in 10 runs.
    QVERIFY(ketrel::test::waitFor([&] { return w.form->OnlineTimer.isEnabled(); }, 1000ms));
    // Drops the wake-up and the start request from the record, so that tests compare only what
    // they send themselves; disconnect, for one, expects {0x82} and no 0x81 before it.
    w.ecu->clearLineRecord();
}

// Start times of the TesterPresent requests since the record was last cleared, in line order. A
// repeated attempt counts as a request of its own.
std::vector<ketrel::sim::TimePoint> testerPresentTimes(const SimWindow& w)
{
    std::vector<ketrel::sim::TimePoint> out;
    for (const auto& r : w.sentRequests())
        if (r.data == Bytes{0x3E})
            out.push_back(r.start);
    return out;
}

// Whole milliseconds from a to b, cut towards zero; negative if b comes first.
std::int64_t msBetween(ketrel::sim::TimePoint a, ketrel::sim::TimePoint b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// What the supervision switches with the link. The first two are buttons; online is the state of
// the keep-alive timer.
struct Toolbar {
    bool connect, disconnect, online;
};

Toolbar toolbarOf(const SimWindow& w)
{
    return {w.form->ToolButton2->isEnabled(), w.form->ToolButton3->isEnabled(),
            w.form->OnlineTimer.isEnabled()};
}

} // namespace

// Each test builds its own window and ECU, so none depends on another's link state. They run in
// real time with the event loop turning, hence the tolerance in the time checks. A slot ending in
// _data supplies the rows for the slot of the same name.
class LinkWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this once, ahead of the tests; portThatCannotBeOpened expects its error as a
    // message box.
    void initTestCase() { ketrel::installMessageBoxErrorReporter(); }

    void connectSendsDefinitionsOnlyForKorea_data();
    void connectSendsDefinitionsOnlyForKorea();
    void connectOutcome_data();
    void connectOutcome();
    void connectWithoutAnswer();
    void portThatCannotBeOpened();
    void toolbarFollowsTheLink();

    void keepAliveEveryFourSeconds();
    void keepAliveAnswer_data();
    void keepAliveAnswer();
    void keepAliveSkippedWhileStreamingNotMadeUp();
    void keepAliveSkippedDuringRequest();
    void lostLinkClosedAtNextTick();

    void pageRules_data();
    void pageRules();

    void disconnect();
    void disconnectWithPortClosedDoesNothing();
    void closeWindow_data();
    void closeWindow();
    void closeDuringRequestWaitsForIt();

    void adaptationDefinitions_data();
    void adaptationDefinitions();
    void checksumMessage();
};

// The expected lists begin with the start request 0x81. A refused definition (0x7F) counts as an
// answer, so both definitions go out and the link stays up; only silence brings it down.
void LinkWindowTest::connectSendsDefinitionsOnlyForKorea_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<std::optional<Bytes>>("definitionAnswer");
    QTest::addColumn<std::vector<Bytes>>("expected");
    QTest::addColumn<bool>("linkUp");
    const Bytes first = ketrel::StreamDefinition1();
    const Bytes second = ketrel::StreamDefinition2();
    const std::vector<Bytes> korea{{0x81}, first, second};
    QTest::newRow("Obd full") << kObdFull << std::optional<Bytes>() << std::vector<Bytes>{{0x81}} << true;
    QTest::newRow("Korea, rejected") << kKorea << std::optional<Bytes>(Bytes{0x7F, 0x2C, 0x11}) << korea
                                     << true;
    QTest::newRow("Korea, accepted") << kKorea << std::optional<Bytes>(Bytes{0x6C, 0xF0}) << korea << true;
    // The worker tries twice and drops the link; the second definition finds the port closed.
    QTest::newRow("Korea, unanswered")
        << kKorea << std::optional<Bytes>() << std::vector<Bytes>{{0x81}, first, first} << false;
}

void LinkWindowTest::connectSendsDefinitionsOnlyForKorea()
{
    QFETCH(int, protocol);
    QFETCH(std::optional<Bytes>, definitionAnswer);
    QFETCH(std::vector<Bytes>, expected);
    QFETCH(bool, linkUp);
    auto w = makeWindow();
    answer(*w, 0x2C, definitionAnswer);

    connectWith(*w, protocol);

    // The record was not cleared after the connect, so index 0 is the start and the definitions
    // are at 1 and 2.
    const std::vector<Bytes> sent = w->requestsSent();
    QCOMPARE(sent, expected);
    QCOMPARE(bool(w->form->linkUp()), linkUp);
    QCOMPARE(w->form->ConnTimer.isEnabled(), linkUp);
    QCOMPARE(w->form->portOpen(), linkUp);
    // The sizes hold only where both definitions went out. The unanswered row also has three
    // requests, but its third is the first definition again.
    if (linkUp && protocol == kKorea) {
        QCOMPARE(sent[1].size(), std::size_t(158));
        QCOMPARE(sent[2].size(), std::size_t(164));
        QCOMPARE(sent[1][1], std::uint8_t(0xF0));
        QCOMPARE(sent[2][1], std::uint8_t(0xF1));
        // Data longer than 63 bytes goes with the separate length byte.
        const auto frames = ketrel::sim::frameBytesOf(w->ecu->lineRecord());
        // The low six bits of a KWP format byte hold lengths up to 63. With 158 bytes they are
        // zero, leaving 0x80; the target and source addresses follow, and the length comes as the
        // fourth byte, index 3.
        QCOMPARE(frames[1][0], std::uint8_t(0x80));
        QCOMPARE(frames[1][3], std::uint8_t(158));
        QCOMPARE(frames[2][0], std::uint8_t(0x80));
        QCOMPARE(frames[2][3], std::uint8_t(164));
        QCOMPARE(w->form->lastResponse(), definitionAnswer.value());
    }
}

// Two rules meet here. The first byte decides the link: 0xC1 or a refusal 0x7F brings it up. The
// length decides Edit4: with three bytes or more it is rewritten, with bytes two and three in hex
// for an accepted first byte and with nothing for another; a shorter answer leaves "old" in place.
void LinkWindowTest::connectOutcome_data()
{
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("edit4");
    QTest::newRow("positive") << Bytes{0xC1, 0xEF, 0x8F} << true << "EF8F";
    // Each byte keeps its leading zero: 0x0A and 0x01 give "0A01", not "A1".
    QTest::newRow("positive, small key bytes") << Bytes{0xC1, 0x0A, 0x01} << true << "0A01";
    // A refusal still shows the ECU is there.
    QTest::newRow("negative") << Bytes{0x7F, 0x81, 0x10} << true << "8110";
    QTest::newRow("other first byte") << Bytes{0x50, 0xEF, 0x8F} << false << "";
    QTest::newRow("too short for key bytes") << Bytes{0xC1, 0xEF} << true << "old";
    QTest::newRow("short, other first byte") << Bytes{0x50} << false << "old";
}

void LinkWindowTest::connectOutcome()
{
    QFETCH(Bytes, reply);
    QFETCH(bool, online);
    QFETCH(QString, edit4);
    auto w = makeWindow();
    answer(*w, 0x81, reply);
    w->form->Edit4->setText(QStringLiteral("old"));

    connectWith(*w, kObdFull);

    QCOMPARE(w->form->lastResponse(), reply);
    QCOMPARE(bool(w->form->linkUp()), online);
    QCOMPARE(w->form->Edit4->text(), edit4);
    // A failed connect leaves the supervision stopped, so no later tick would close the port: the
    // connect has to do it before it returns.
    QCOMPARE(w->form->portOpen(), online);
    QCOMPARE(w->form->ConnTimer.isEnabled(), online);
    // Only silence is tried again. A wrong answer ends the exchange after one request.
    QCOMPARE(w->requestsSent().size(), std::size_t(1));
}

void LinkWindowTest::connectWithoutAnswer()
{
    auto w = makeWindow();
    // One fault uses up one attempt, and an exchange makes two, so both must be set for the start
    // to fail.
    w->ecu->injectFault(Fault::NoAnswer);
    w->ecu->injectFault(Fault::NoAnswer);
    w->form->Edit4->setText(QStringLiteral("EF8F"));
    ketrel::test::idle(kTick);
    const Toolbar before = toolbarOf(*w);

    // Korea is the protocol with definitions to send, so their absence below is due to the failed
    // start and not to the choice of protocol.
    connectWith(*w, kKorea);

    // Each attempt with its own wake-up; no definitions on a closed port.
    QCOMPARE(w->requestsSent(), (std::vector<Bytes>{{0x81}, {0x81}}));
    const auto record = w->ecu->lineRecord();
    QCOMPARE(std::count_if(record.begin(), record.end(),
                           [](const auto& e) { return e.kind == ketrel::sim::LineEvent::Kind::Break; }),
             std::ptrdiff_t(2));
    QVERIFY(!w->form->linkUp());
    QVERIFY(!w->form->portOpen());
    QVERIFY(w->form->lastResponse().empty());
    // Without an answer the key bytes of an earlier connect stay on show.
    QCOMPARE(w->form->Edit4->text(), QStringLiteral("EF8F"));

    // The supervision stays stopped: the page no longer drives the graph timer.
    w->form->PageControl1->setCurrentIndex(2);
    ketrel::test::idle(kTick);
    QVERIFY(!w->form->ConnTimer.isEnabled());
    QVERIFY(!w->form->GTimer.isEnabled());
    const Toolbar after = toolbarOf(*w);
    QCOMPARE(after.connect, before.connect);
    QCOMPARE(after.disconnect, before.disconnect);
    QCOMPARE(after.online, false);

    // A later connect that succeeds starts it again.
    connectWith(*w, kObdFull);
    // The graphs page is still selected, so the supervision, once running again, also switches the
    // graph timer on.
    QVERIFY(w->form->linkUp());
    QVERIFY(w->form->ConnTimer.isEnabled());
    // Loaded two cores: 2-12 ms in 10 runs.
    QVERIFY(ketrel::test::waitFor([&] { return w->form->GTimer.isEnabled(); }, 1000ms));
}

void LinkWindowTest::portThatCannotBeOpened()
{
    // A real system port on a path that does not exist, in place of the simulator, so that the
    // open itself fails.
    auto port = ketrel::makeSystemSerialPort();
    ketrel::SerialSettings settings = port->settings();
    settings.port = "/nonexistent/ketrel-tty";
    port->setSettings(settings);
    TMineForm form(std::move(port));
    form.show();
    ketrel::test::idle(kTick);
    BoxCloser boxes;

    // The box closer is in place before the click, because a modal message box would hold the
    // click until someone answered it.
    form.ToolButton2->click();

    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].startsWith(QStringLiteral("Unable to open com port")),
             qPrintable(boxes.texts[0]));
    QVERIFY(!form.portOpen());
    QVERIFY(!form.linkUp());
    // An open that fails leaves the supervision running, whereas a start without an answer stops
    // it. The request state is idle too, so the user can simply try again.
    QVERIFY(form.ConnTimer.isEnabled());
    QVERIFY(form.requestIdle());
    ketrel::test::idle(kTick);
    QVERIFY(form.ToolButton2->isEnabled());
    QVERIFY(!form.ToolButton3->isEnabled());
}

void LinkWindowTest::toolbarFollowsTheLink()
{
    auto w = makeWindow();
    // The stream survives only on some pages; the first page would switch it off at a supervision
    // tick and spoil the checks below.
    w->form->PageControl1->setCurrentIndex(1);
    ketrel::test::idle(kTick);
    const Toolbar offline = toolbarOf(*w);
    QVERIFY(offline.connect && !offline.disconnect && !offline.online);
    // The stream buttons follow the stream flag and not the link: starting is enabled even while
    // offline.
    QVERIFY(w->form->ToolButton9->isEnabled());
    QVERIFY(!w->form->ToolButton12->isEnabled());

    goOnline(*w);
    const Toolbar online = toolbarOf(*w);
    QVERIFY(!online.connect && online.disconnect && online.online);

    w->form->setStreamOn(true);
    ketrel::test::idle(kTick);
    QVERIFY(!w->form->ToolButton9->isEnabled());
    QVERIFY(w->form->ToolButton12->isEnabled());
    QVERIFY(w->form->streamOn());

    w->form->ToolButton3->click();
    ketrel::test::idle(kTick);
    const Toolbar down = toolbarOf(*w);
    QVERIFY(down.connect && !down.disconnect && !down.online);
    QVERIFY(w->form->ToolButton9->isEnabled());
    QVERIFY(!w->form->ToolButton12->isEnabled());
}

void LinkWindowTest::keepAliveEveryFourSeconds()
{
    // The keep-alive alone holds the ECU's own session, which ends 5000 ms after its last answer.
    auto w = makeWindow();
    goOnline(*w);
    const auto online = ketrel::sim::Clock::now();

    // With a beat of 4000 ms, ticks fall near 4000 and 8000 ms and the third would come at 12000,
    // so 9500 ms holds exactly two.
    ketrel::test::idle(9500ms);

    // The 20 ms supervision re-enables the running timer at every tick without restarting it.
    const auto times = testerPresentTimes(*w);
    QCOMPARE(times.size(), std::size_t(2));
    const auto first = msBetween(online, times[0]);
    const auto gap = msBetween(times[0], times[1]);
    // A restart at a supervision tick would push the first one out of the window; later than
    // 4500 ms it would leave a late machine no margin to the ECU's limit.
    QVERIFY2(first > 3950 && first < 4500, qPrintable(QString::number(first)));
    QVERIFY2(gap > 3900 && gap < 4400, qPrintable(QString::number(gap)));
    // Two requests in all: no attempt was repeated and nothing else used the line.
    QCOMPARE(w->requestsSent(), (std::vector<Bytes>{{0x3E}, {0x3E}}));
    QVERIFY(w->form->linkUp());
    QCOMPARE(w->form->lastResponse(), Bytes{0x7E});
    QVERIFY(w->ecu->sessionActive(ketrel::sim::Clock::now()));
}

void LinkWindowTest::keepAliveAnswer_data()
{
    QTest::addColumn<std::optional<Bytes>>("reply");
    QTest::addColumn<bool>("linkUp");
    QTest::addColumn<bool>("portOpenBeforeTick");
    QTest::newRow("positive") << std::optional<Bytes>(Bytes{0x7E}) << true << true;
    QTest::newRow("negative keeps the link") << std::optional<Bytes>(Bytes{0x7F, 0x3E, 0x12}) << true << true;
    // Left open for the supervision to close.
    QTest::newRow("other first byte") << std::optional<Bytes>(Bytes{0x50}) << false << true;
    // The worker closes the port after its second attempt.
    QTest::newRow("silent") << std::optional<Bytes>() << false << false;
}

void LinkWindowTest::keepAliveAnswer()
{
    QFETCH(std::optional<Bytes>, reply);
    QFETCH(bool, linkUp);
    QFETCH(bool, portOpenBeforeTick);
    auto w = makeWindow();
    goOnline(*w);
    answer(*w, 0x3E, reply);
    // Only the keep-alive's own tick, so the port is seen before the supervision acts.
    w->form->ConnTimer.setEnabled(false);

    // Called directly, which spares the wait for the timer's own tick.
    w->form->OnlineTimerTimer();

    // Only the first request is compared, since the silent row sends TesterPresent twice.
    QCOMPARE(w->requestsSent().front(), Bytes{0x3E});
    QCOMPARE(bool(w->form->linkUp()), linkUp);
    QCOMPARE(w->form->portOpen(), portOpenBeforeTick);
    // With the supervision back, a lost link must end the same way in every row, whether the
    // worker had already closed the port or not.
    w->form->ConnTimer.setEnabled(true);
    ketrel::test::idle(kTick);
    QCOMPARE(w->form->portOpen(), linkUp);
    QCOMPARE(w->form->OnlineTimer.isEnabled(), linkUp);
    QCOMPARE(w->form->ToolButton2->isEnabled(), !linkUp);
}

void LinkWindowTest::keepAliveSkippedWhileStreamingNotMadeUp()
{
    auto w = makeWindow();
    w->form->PageControl1->setCurrentIndex(1);
    // Shortened before the connect, so that the first beat already has the new length.
    w->form->OnlineTimer.setInterval(600ms);
    goOnline(*w);
    // Raised far above the test's length, so that a skipped keep-alive cannot cost the ECU's
    // session.
    w->ecu->setSessionTimeout(60s);
    const auto start = ketrel::sim::Clock::now();

    // Streaming over the first keep-alive tick only.
    w->form->setStreamOn(true);
    // Covers the tick at 600 ms but stops short of the one at 1200.
    ketrel::test::idle(800ms);
    QVERIFY(testerPresentTimes(*w).empty());
    w->form->setStreamOn(false);
    ketrel::test::idle(750ms);

    // The skipped tick (~600 ms) is not sent late; the next comes one interval after it.
    const auto times = testerPresentTimes(*w);
    QCOMPARE(times.size(), std::size_t(1));
    // Sent late, the skipped tick would show at about 800 ms, when the stream stops. On the beat
    // it comes near 1200, which the bounds below single out.
    const auto at = msBetween(start, times[0]);
    // Loaded two cores: 1230-1231 ms in 10 runs.
    QVERIFY2(at > 1100 && at < 1500, qPrintable(QString::number(at)));
}

void LinkWindowTest::keepAliveSkippedDuringRequest()
{
    auto w = makeWindow();
    w->form->OnlineTimer.setInterval(150ms);
    goOnline(*w);
    w->ecu->setSessionTimeout(60s);
    // Re-armed now, so that its ticks fall well inside the slow request below.
    w->form->OnlineTimer.setEnabled(false);
    w->form->ConnTimer.setEnabled(false);
    w->form->OnlineTimer.setEnabled(true);
    w->form->ConnTimer.setEnabled(true);
    // Taken as the timer starts over: beats of 150 ms put ticks near 150, 300 and 450 ms, all
    // before the answer that is held back by 400 ms arrives.
    const auto start = ketrel::sim::Clock::now();
    answer(*w, 0x21, Bytes{0x61, 0xF0, 0x01});
    w->ecu->injectFault(FaultSpec{Fault::LateAnswer, 1, 400ms});

    // The event loop keeps turning while this waits, so the keep-alive's ticks do arrive and have
    // to be turned away by the request in flight.
    const Bytes reply = w->form->ZaprosECU({0x21, 0xF0});
    const auto ended = ketrel::sim::Clock::now();

    QCOMPARE(reply, (Bytes{0x61, 0xF0, 0x01}));
    // Loaded two cores: 467-473 ms in 10 runs.
    QVERIFY(msBetween(start, ended) > 400);
    QCOMPARE(w->requestsSent().size(), std::size_t(1));
    ketrel::test::idle(300ms);
    // Nothing queued behind the request: the next keep-alive keeps to the timer's own beat. Loaded two
    // cores: 157-163 ms after the request in 10 runs; a queued tick would come at once.
    const auto after = testerPresentTimes(*w);
    QVERIFY(!after.empty());
    QVERIFY2(msBetween(ended, after[0]) > 40, qPrintable(QString::number(msBetween(ended, after[0]))));
}

void LinkWindowTest::lostLinkClosedAtNextTick()
{
    auto w = makeWindow();
    w->form->PageControl1->setCurrentIndex(1);
    goOnline(*w);
    // Set by hand to show that the supervision clears it together with the stream.
    w->form->ControlHeld = true;
    w->form->setStreamOn(true);
    answer(*w, 0x21, Bytes{0x50});

    // The exchange only brings back the answer. The next call judges it: 0x50 is neither the
    // positive reply 0x61 nor a refusal, so the link goes down while the port stays open for the
    // tick.
    w->form->request({0x21, 0xF0});
    w->form->updateLinkState(0x21);
    QVERIFY(!w->form->linkUp());
    QVERIFY(w->form->portOpen());

    // Loaded two cores: 2-8 ms in 10 runs.
    QVERIFY(ketrel::test::waitFor([&] { return !w->form->portOpen(); }, 200ms));
    QVERIFY(!w->form->ControlHeld);
    QVERIFY(!w->form->streamOn());
    QVERIFY(!w->form->OnlineTimer.isEnabled());
    QVERIFY(w->form->ToolButton2->isEnabled());
    QVERIFY(!w->form->ToolButton3->isEnabled());
    // A lost link is closed without a stop request; 0x82 does not appear.
    QCOMPARE(w->requestsSent(), std::vector<Bytes>{(Bytes{0x21, 0xF0})});
}

// Leaving for the first or the graphs page ends the stream, the other two keep it. The graph timer
// runs on the graphs page alone.
void LinkWindowTest::pageRules_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("streamKept");
    QTest::addColumn<bool>("graphTimer");
    QTest::newRow("Процедуры") << 0 << false << false;
    QTest::newRow("Параметры") << 1 << true << false;
    QTest::newRow("Графики переменных") << 2 << false << true;
    QTest::newRow("Настройки") << 3 << true << false;
}

void LinkWindowTest::pageRules()
{
    QFETCH(int, page);
    QFETCH(bool, streamKept);
    QFETCH(bool, graphTimer);
    auto w = makeWindow();
    w->form->PageControl1->setCurrentIndex(1);
    goOnline(*w);
    w->form->setStreamOn(true);
    ketrel::test::idle(kTick);
    QVERIFY(w->form->streamOn());
    QVERIFY(!w->form->GTimer.isEnabled());

    w->form->PageControl1->setCurrentIndex(page);
    // A record read under way (some 95 ms, more under Wine) holds the supervision's tick back.
    ketrel::test::idle(kTick + 150ms);

    QCOMPARE(bool(w->form->streamOn()), streamKept);
    QCOMPARE(w->form->GTimer.isEnabled(), graphTimer);
    // A second wait, because the stream buttons may follow the flag only at a later tick.
    ketrel::test::idle(kTick);
    QCOMPARE(w->form->ToolButton12->isEnabled(), streamKept);
    QCOMPARE(w->form->ToolButton9->isEnabled(), !streamKept);
}

void LinkWindowTest::disconnect()
{
    auto w = makeWindow();
    goOnline(*w);
    w->form->setStreamOn(true);

    // The event loop has not turned since the stream was switched on, so no record read goes out
    // ahead of the stop request.
    w->form->ToolButton3->click();

    QCOMPARE(w->requestsSent(), std::vector<Bytes>{Bytes{0x82}});
    QCOMPARE(w->form->lastResponse(), Bytes{0xC2});
    QVERIFY(!w->form->linkUp());
    QVERIFY(!w->form->streamOn());
    QVERIFY(!w->form->portOpen());
    // The ECU left its session with the answer.
    QVERIFY(!w->ecu->sessionActive(ketrel::sim::Clock::now()));
}

void LinkWindowTest::disconnectWithPortClosedDoesNothing()
{
    auto w = makeWindow();
    // A supervision tick could change the flags set by hand below, which must come through
    // untouched.
    w->form->ConnTimer.setEnabled(false);
    w->form->setStreamOn(true);
    w->form->setLinkUp(true);

    // Called as a slot, since the button is disabled while offline and a click on it would do
    // nothing.
    w->form->ToolButton3Click();

    QVERIFY(w->form->streamOn());
    QVERIFY(w->form->linkUp());
    QVERIFY(w->ecu->lineRecord().empty());
}

void LinkWindowTest::closeWindow_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<std::vector<Bytes>>("expected");
    QTest::newRow("link up") << true << std::vector<Bytes>{Bytes{0x82}};
    QTest::newRow("link down") << false << std::vector<Bytes>{};
}

void LinkWindowTest::closeWindow()
{
    QFETCH(bool, online);
    QFETCH(std::vector<Bytes>, expected);
    auto w = makeWindow();
    if (online)
        goOnline(*w);
    // Text already in the memo shows that closing appends its line instead of replacing what is
    // there.
    w->form->Memo1->setPlainText(QStringLiteral("P0300"));

    QVERIFY(w->form->close());

    // The stop request goes out only on a live link; a window that is offline closes without using
    // the line.
    QCOMPARE(w->requestsSent(), expected);
    QCOMPARE(w->form->Memo1->toPlainText(), QStringLiteral("P0300\nstoped"));
    QVERIFY(!w->form->ConnTimer.isEnabled());
    QVERIFY(!w->form->portOpen());
    QVERIFY(!w->form->linkUp());
    QVERIFY(!w->form->isVisible());
}

void LinkWindowTest::closeDuringRequestWaitsForIt()
{
    auto w = makeWindow();
    goOnline(*w);
    w->ecu->injectFault(FaultSpec{Fault::LateAnswer, 1, 300ms});
    // Starts as true, so the test also fails if the timer never fires during the request.
    bool closedAtOnce = true;
    // At 100 ms the answer, held back by 300, is still outstanding, so the close arrives in the
    // middle of the exchange.
    QTimer::singleShot(100ms, w->form.get(), [&] { closedAtOnce = w->form->close(); });

    const Bytes reply = w->form->ZaprosECU({0x3E});

    // The request ran to its end untouched, and the window is still there.
    QVERIFY(!closedAtOnce);
    QCOMPARE(reply, Bytes{0x7E});
    QVERIFY(w->form->isVisible());
    // The refused close did none of its work yet, not even the memo line.
    QVERIFY(w->form->Memo1->toPlainText().isEmpty());

    // Loaded two cores: 75-81 ms in 10 runs.
    QVERIFY(ketrel::test::waitFor([&] { return !w->form->isVisible(); }, 1000ms));
    // No second close() is made here: the window remembers the refused one and carries it out once
    // the request is over, stop request included.
    QCOMPARE(w->requestsSent(), (std::vector<Bytes>{{0x3E}, {0x82}}));
    QCOMPARE(w->form->Memo1->toPlainText(), QStringLiteral("stoped"));
    QVERIFY(!w->form->portOpen());
    QVERIFY(!w->form->ConnTimer.isEnabled());
    QVERIFY(w->form->requestIdle());
}

void LinkWindowTest::adaptationDefinitions_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("online");
    QTest::addColumn<std::vector<Bytes>>("expected");
    QTest::newRow("Korea, link up") << kKorea << true
                                    << std::vector<Bytes>{ketrel::AdaptDefinition1(),
                                                          ketrel::AdaptDefinition2()};
    QTest::newRow("Obd full") << kObdFull << true << std::vector<Bytes>{};
    QTest::newRow("link down") << kKorea << false << std::vector<Bytes>{};
}

void LinkWindowTest::adaptationDefinitions()
{
    QFETCH(int, protocol);
    QFETCH(bool, online);
    QFETCH(std::vector<Bytes>, expected);
    auto w = makeWindow();
    goOnline(*w);
    // Switched after going online as Obd full, so the connect sent no definitions and any on the
    // line come from PutID2.
    w->form->setRadioGroup1ItemIndex(protocol);
    answer(*w, 0x2C, Bytes{0x7F, 0x2C, 0x31});
    if (!online) {
        // Down with the port still open, as between a lost exchange and the next tick.
        w->form->ConnTimer.setEnabled(false);
        w->form->setLinkUp(false);
    }
    // A known last response: rows that send nothing must leave this 0x7E in place, the others
    // replace it with the refusal.
    KwpLinkProbe::setLastResponse(*w->form, {0x7E});

    w->form->PutID2();

    QCOMPARE(w->requestsSent(), expected);
    QCOMPARE(w->form->lastResponse(), expected.empty() ? Bytes{0x7E} : (Bytes{0x7F, 0x2C, 0x31}));
    // The refusals do not take the link down, and a link that was down stays down.
    QCOMPARE(bool(w->form->linkUp()), online);
    if (!expected.empty()) {
        QCOMPARE(expected[0].size(), std::size_t(116));
        QCOMPARE(expected[1].size(), std::size_t(116));
    }
}

void LinkWindowTest::checksumMessage()
{
    auto w = makeWindow();
    goOnline(*w);
    // A damaged reply, unlike a missing one, is reported to the user, and once only although the
    // exchange has a second attempt.
    w->ecu->injectFault(Fault::ReplyBadChecksum);
    BoxCloser boxes;

    w->form->request({0x3E});

    QCOMPARE(boxes.texts, QStringList(QString::fromUtf8(ketrel::kChecksumMessage)));
    // The reader dropped the link, so the supervision closed the port under the second attempt.
    QVERIFY(w->form->lastResponse().empty());
    QVERIFY(!w->form->linkUp());
    QVERIFY(!w->form->portOpen());
}

// Supplies main() with a QApplication, which the window needs. The moc output is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(LinkWindowTest)
#include "LinkWindowTest.moc"

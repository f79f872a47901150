// Trouble codes and identification through the main window against the simulated adapter and ECU.
// Needs an X server (DISPLAY, QT_QPA_PLATFORM=xcb).

#include "tests/support/BoxCloser.h"
#include "tests/support/Hex.h"
#include "tests/support/SimWindow.h"

#include "link/KwpServices.h"
#include "platform/Cp1251.h"
#include "platform/ErrorGuard.h"
#include "platform/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <optional>

using ketrel::Bytes;
using ketrel::test::BoxCloser;
using ketrel::test::SimWindow;
using namespace std::chrono_literals;

// Test data columns and QFETCH move values by their meta-type, so these non-Qt types have to be
// declared before the tests use them.
Q_DECLARE_METATYPE(ketrel::Bytes)
Q_DECLARE_METATYPE(std::vector<ketrel::Bytes>)
Q_DECLARE_METATYPE(std::optional<ketrel::Bytes>)

namespace
{

// First line of every listing the tests expect, whether codes were found or not.
const QString kSeparator(58, QLatin1Char('-'));

// Appends the characters of text without its terminating zero. Nothing is padded here; spaces()
// does that separately.
Bytes withText(Bytes head, const char* text)
{
    for (const char* p = text; *p; ++p)
        head.push_back(std::uint8_t(*p));
    return head;
}

// The write tests choose count so that the text and its padding make 19 bytes after the two header
// bytes: "ABC" takes 16 spaces.
Bytes spaces(Bytes head, std::size_t count)
{
    head.insert(head.end(), count, 0x20);
    return head;
}

// Splitting an empty string would give a list holding one empty line, so an empty memo is turned
// into an empty list for the isEmpty() checks.
QStringList memoLines(const TMineForm& form)
{
    const QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// Drops each request that is exactly the single byte 0x3E. A test that sends 0x3E itself will
// therefore not find it in the result either.
std::vector<Bytes> withoutKeepAlive(std::vector<Bytes> requests)
{
    // The keep-alive timer may put a TesterPresent between the diagnostics' requests.
    requests.erase(std::remove(requests.begin(), requests.end(), Bytes{0x3E}), requests.end());
    return requests;
}

} // namespace

// Each test gets a new window and simulated unit from init(), already connected and with a cleared
// line record. The temporary folder is shared by all tests and is the working directory while they
// run; tests press the form's buttons, then compare its fields and the requests sent.
class DiagnosticsWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimWindow> m_win;
    QTemporaryDir m_dir;
    QString m_startDir;

    TMineForm& form() { return *m_win->form; }
    // Holds what was sent since connectLink() cleared the record, so expected lists start with the
    // test's own first request.
    std::vector<Bytes> requests() const { return withoutKeepAlive(m_win->requestsSent()); }

    ketrel::sim::EcuState& unit() { return m_win->ecu->state(); }

    // Connected with "Obd full", which skips the record definitions, then back to the choice a
    // window opens with.
    void connectLink()
    {
        // The choice matters when the link button is clicked. Setting it to 1 afterwards makes
        // code reads in the tests use 0x19 unless a test selects another item.
        form().setRadioGroup1ItemIndex(0);
        form().ToolButton2->click();
        form().setRadioGroup1ItemIndex(1);
        // A failure here returns from this helper alone, but it is recorded, and Qt Test then
        // skips the test function because init() has failed.
        QVERIFY(form().linkUp());
        m_win->ecu->clearLineRecord();
    }

    // Serves 0x1A from the unit's records except for one identifier.
    void replaceIdentification(std::uint8_t id, std::optional<Bytes> answer)
    {
        // The handler keeps its own handle on the unit's state, so other identifiers are still
        // answered from the current records. An empty answer means the unit stays silent.
        m_win->ecu->setService(
            0x1A, [state = m_win->ecu->sharedState(), id, answer](const Bytes& r, auto& ctx) {
                if (r.size() == 2 && r[1] == id)
                    return answer;
                return state->serve(ketrel::sim::services::readEcuIdentification, r, ctx.at).reply;
            });
    }

    void writeCodeFile(const QString& text)
    {
        // Opening for writing truncates or creates the file, so a test may change or delete it and
        // the next init() puts it back.
        QFile file(m_dir.filePath(QStringLiteral("errors.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const Bytes bytes = ketrel::unicodeToCp1251(text);
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Has to be saved before init() changes the working directory for the first time, since
        // cleanup() returns to it.
        m_startDir = QDir::currentPath();
        // The window loads its parameter file from the working directory when it is created.
        QVERIFY(QFile::copy(QStringLiteral(KETREL_DATA_DIR "/tarvo.dli"),
                            m_dir.filePath(QStringLiteral("tarvo.dli"))));
        // Errors reach the user as they do in the program: a box with the error's text.
        ketrel::installMessageBoxErrorReporter();
    }

    void init()
    {
        // The order counts: the window is created with the temporary folder as working directory,
        // and the unit's records are in place before the tests read them.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        writeCodeFile(QStringLiteral("P0105 - Датчик абсолютного давления\r\n"
                                     "P0300 - Пропуски воспламенения\r\n"
                                     "P0171 - Бедная смесь\r\n"));
        m_win = std::make_unique<SimWindow>();
        // The values are chosen to show the formatting: the part number appears in decimal as
        // "256", the checksum bytes in hex as "12AB00FF", with the zero byte kept as two digits.
        unit().setPartNumber(256);
        unit().setRomChecksum({0x12, 0xAB, 0x00, 0xFF});
        unit().setIdentification(0x90, ketrel::unicodeToCp1251(QStringLiteral("XTA21099043512345")));
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        connectLink();
    }

    void cleanup()
    {
        // The window is destroyed while its working directory is still current; only then is the
        // starting folder restored.
        m_win.reset();
        QDir::setCurrent(m_startDir);
    }

    void readClearReadAgain_data()
    {
        // The selected item decides both requests: item 0 reads with 0x18 and clears with 0x14
        // 0x00 0x00, item 1 reads with 0x19 and clears with 0x14 0xFF 0x00.
        QTest::addColumn<int>("item");
        QTest::addColumn<Bytes>("read");
        QTest::addColumn<Bytes>("clear");
        QTest::newRow("Obd full") << 0 << Bytes{0x18, 0x00, 0x00, 0x00} << Bytes{0x14, 0x00, 0x00};
        QTest::newRow("Korea") << 1 << Bytes{0x19, 0xDA, 0xFF, 0x00} << Bytes{0x14, 0xFF, 0x00};
    }
    // Clearing ends with a fresh read, so two clicks produce three requests and two listings in
    // the memo.
    void readClearReadAgain()
    {
        QFETCH(int, item);
        QFETCH(Bytes, read);
        QFETCH(Bytes, clear);
        form().setRadioGroup1ItemIndex(item);
        // 0xC12A has no line in errors.txt, so it tests the text for an unknown code; the other
        // two are described there.
        unit().setTroubleCodes({{0x0105, 0xE0, 1}, {0x0300, 0x20, 2}, {0xC12A, 0x60, 1}});
        BoxCloser boxes;

        form().Button1->click();
        QCOMPARE(memoLines(form()),
                 (QStringList{kSeparator, QStringLiteral("Количество обноруженных ошибок: 3"),
                              QStringLiteral("P0105 :  Датчик абсолютного давления"),
                              QStringLiteral("P0300 :  Пропуски воспламенения"),
                              QStringLiteral("PC12A : Неизвестная ошибка")}));
        form().Button2->click();
        // The second listing is appended to the first. The first took five lines (separator,
        // count, three codes), so mid(5) starts at the second separator.
        QCOMPARE(memoLines(form()).mid(5),
                 (QStringList{kSeparator, QStringLiteral("Ошибок не обнаружено..")}));
        QCOMPARE(requests(), (std::vector<Bytes>{read, clear, read}));
        // The reply to the final read is the positive response code and a count of zero: 0x58 0x00
        // for a 0x18 read, 0x59 0x00 for a 0x19 read.
        QCOMPARE(form().lastResponse(), (Bytes{ketrel::kwp::positiveResponse(read[0]), 0x00}));
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(form().linkUp());
    }

    // A read the unit does not confirm shows the box and leaves the list as it was.
    void unconfirmedReadShowsTheBox_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("no answer") << false;
        QTest::newRow("0x50 answer") << true;
    }
    void unconfirmedReadShowsTheBox()
    {
        QFETCH(bool, answers);
        // Replaces the service behind the read of item 1, which connectLink() left selected. A
        // reply beginning with 0x50 instead of 0x59 must be treated like silence, even though more
        // data follows it.
        m_win->ecu->setService(0x19, [answers](const Bytes&, auto&) -> std::optional<Bytes> {
            if (!answers)
                return std::nullopt;
            return Bytes{0x50, 0x01, 0x01, 0x05, 0x00, 0x00};
        });
        form().Memo1->appendPlainText(QStringLiteral("before"));
        BoxCloser boxes;
        form().Button1->click();
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Запрос не подтвержден..")});
        // Not even the separator may be added, since the listing must not begin before the read is
        // confirmed.
        QCOMPARE(memoLines(form()), QStringList{QStringLiteral("before")});
    }

    // The file is read before anything is sent: a missing one ends the operation and its callers.
    void missingFileEndsTheOperation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<std::vector<Bytes>>("sent");
        // Clearing sends 0x14 before its second step, the listing, opens the file; the combined
        // read begins with the listing and so sends nothing.
        QTest::newRow("clear sends its request first") << "Button2" << std::vector<Bytes>{{0x14, 0xFF, 0x00}};
        QTest::newRow("combined read stops before identification") << "ToolButton4" << std::vector<Bytes>{};
    }
    void missingFileEndsTheOperation()
    {
        QFETCH(QString, button);
        QFETCH(std::vector<Bytes>, sent);
        // The relative name resolves to the temporary folder, which init() made current.
        QVERIFY(QFile::remove(QStringLiteral("errors.txt")));
        form().Edit1->setText(QStringLiteral("kept"));
        BoxCloser boxes;
        form().findChild<QAbstractButton*>(button)->click();
        // The error leaves the click handler and reaches the reporter installed in initTestCase(),
        // which shows one box naming the file.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(QStringLiteral("errors.txt")), qPrintable(boxes.texts[0]));
        QCOMPARE(requests(), sent);
        // Edit1 is filled by the main identification, so its old text shows that this step was not
        // reached.
        QCOMPARE(form().Edit1->text(), QStringLiteral("kept"));
        QVERIFY(memoLines(form()).isEmpty());
    }

    // While a request runs only timer events are handled; an operation started then must not
    // show anything or touch the line.
    void operationsDuringARequestDoNothing()
    {
        unit().setTroubleCodes({{0x0105, 0xE0, 1}});
        // The answer comes 300 ms late while the timer below fires after 50 ms, so the handlers
        // run in the middle of the wait.
        m_win->ecu->injectFault(ketrel::sim::FaultSpec{ketrel::sim::Fault::LateAnswer, 1, 300ms});
        BoxCloser boxes;
        bool ran = false;
        QTimer::singleShot(50ms, &form(), [&] {
            // A failed check inside the lambda leaves only the lambda, so ran stays false and the
            // check after the request fails too.
            QVERIFY(!form().requestIdle());
            for (auto handler : {&TMineForm::Button1Click, &TMineForm::Button2Click, &TMineForm::Button6Click,
                                 &TMineForm::Button7Click})
                QVERIFY(ketrel::runGuarded([&] { (form().*handler)(); }));
            QVERIFY(ketrel::runGuarded([&] { form().SpeedButton1Click(form().SpeedButton1); }));
            ran = true;
        });
        // This call waits for the answer and lets the timer fire meanwhile. It must still return
        // its own reply, 0x7E, undisturbed by the handlers.
        const Bytes answer = form().ZaprosECU({0x3E});
        QVERIFY(ran);
        QCOMPARE(answer, (Bytes{0x7E}));
        // The 0x3E sent above is filtered out by requests(), so an empty list means that the
        // handlers sent no diagnostic request.
        QCOMPARE(requests(), std::vector<Bytes>{});
        QVERIFY(memoLines(form()).isEmpty());
        QCOMPARE(form().Edit2->text(), QString());
        QVERIFY(boxes.texts.isEmpty());
    }

    // No messages are processed during the listing, so each record's lines must be painted by the
    // listing itself before the next record is looked up.
    void listIsPaintedAfterEveryRecord()
    {
        unit().setTroubleCodes({{0x0105, 0xE0, 1}, {0x0300, 0xE0, 1}, {0x0171, 0xE0, 1}});
        QWidget* viewport = form().Memo1->viewport();
        bool listing = false;
        QList<int> paintedLineCounts;
        // Overriding a virtual function needs no Q_OBJECT, so the filter can be a local struct.
        struct Spy : QObject {
            std::function<void()> onPaint;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    onPaint();
                // Returning false lets the viewport go on and paint; true would swallow the event.
                return false;
            }
        } spy;
        spy.onPaint = [&] {
            if (listing)
                paintedLineCounts << int(memoLines(form()).size());
        };
        viewport->installEventFilter(&spy);
        // Paints of the request's wait happen before any line exists.
        listing = true;
        form().Button1Click();
        listing = false;
        viewport->removeEventFilter(&spy);
        paintedLineCounts.removeAll(0);
        // The first record is painted with the separator and the count above it, giving three
        // lines; each later record adds one. A single paint at the end would give just 5.
        QCOMPARE(paintedLineCounts, (QList<int>{3, 4, 5}));
    }

    void mainIdentificationFillsTheFields()
    {
        // Switched on beforehand so that the last check can show that the identification leaves
        // the stream on.
        form().setStreamOn(true);
        form().Button6->click();
        // One click sends three requests in this order, filling Edit1, Edit2 and Edit3 in turn.
        QCOMPARE(requests(), (std::vector<Bytes>{{0x21, 0x03}, {0x1A, 0x90}, {0x09, 0x06}}));
        QCOMPARE(form().Edit1->text(), QStringLiteral("256"));
        QCOMPARE(form().Edit2->text(), QStringLiteral("XTA21099043512345"));
        QCOMPARE(form().Edit3->text(), QStringLiteral("12AB00FF"));
        // Edit3 shows what follows the first three bytes of this reply, here the four checksum
        // bytes.
        QCOMPARE(form().lastResponse(), (Bytes{0x49, 0x06, 0x01, 0x12, 0xAB, 0x00, 0xFF}));
        QVERIFY(form().linkUp());
        QVERIFY(form().streamOn());
    }

    // Some units answer 0x09 0x06 with a frame of another service first; the wanted frame follows
    // without a further request.
    void strayChecksumAnswerIsFollowedByAFrameRead_data()
    {
        QTest::addColumn<bool>("secondFrame");
        QTest::newRow("second frame comes") << true;
        QTest::newRow("nothing follows") << false;
    }
    void strayChecksumAnswerIsFollowedByAFrameRead()
    {
        QFETCH(bool, secondFrame);
        unit().setRomChecksum({0xDE, 0xAD});
        unit().setChecksumInTwoFrames(true);
        // In the second row the unit sends the stray frame alone, so the extra frame read finds
        // nothing.
        if (!secondFrame) {
            m_win->ecu->setService(0x09, [](const Bytes&, auto&) -> std::optional<Bytes> {
                return Bytes{0x48, 0x6B, 0x10};
            });
        }
        form().Edit3->setText(QStringLiteral("previous"));

        BoxCloser boxes;
        form().Button6->click();

        // The list is the same in both rows: 0x09 0x06 goes out once, and the window just listens
        // for the second frame.
        QCOMPARE(requests(), (std::vector<Bytes>{{0x21, 0x03}, {0x1A, 0x90}, {0x09, 0x06}}));
        // Without the second frame the old text stays, the last response is empty, and both link
        // and stream go down, without a box.
        QCOMPARE(form().Edit3->text(), secondFrame ? QStringLiteral("DEAD") : QStringLiteral("previous"));
        QCOMPARE(form().lastResponse(), secondFrame ? (Bytes{0x49, 0x06, 0x01, 0xDE, 0xAD}) : Bytes{});
        QCOMPARE(bool(form().linkUp()), secondFrame);
        QCOMPARE(bool(form().streamOn()), secondFrame);
        QVERIFY(boxes.texts.isEmpty());
    }

    // The seven records are read in the order of Edit5 to Edit11, and reading stops at the first
    // one that fails. Each row replaces the reply for one identifier.
    void additionalIdentification_data()
    {
        QTest::addColumn<std::uint8_t>("changed");
        QTest::addColumn<std::optional<Bytes>>("answer"); // for the changed record; none: silence
        QTest::addColumn<QStringList>("fields");          // Edit5 to Edit11 afterwards
        QTest::addColumn<std::vector<Bytes>>("sent");
        QTest::addColumn<bool>("linkUp");
        const Bytes r90{0x1A, 0x90}, r91{0x1A, 0x91}, r92{0x1A, 0x92};
        QTest::newRow("all answered")
            << std::uint8_t(0x99) << std::optional<Bytes>(withText({0x5A, 0x99}, "LAST"))
            << QStringList{"XTA21099043512345", "SW K3.1.04", "HW 2.0", "KTR-ECU-8V",
                           "15.06.2004",        "Ketrel SIM", "LAST"}
            << std::vector<Bytes>{r90, r91, r92, {0x1A, 0x94}, {0x1A, 0x97}, {0x1A, 0x98}, {0x1A, 0x99}}
            << true;
        // Silence on 0x92 leaves the two fields already read, keeps "old" from Edit7 on and takes
        // the link down.
        QTest::newRow("third unanswered")
            << std::uint8_t(0x92) << std::optional<Bytes>()
            << QStringList{"XTA21099043512345", "SW K3.1.04", "old", "old", "old", "old", "old"}
            << std::vector<Bytes>{r90, r91, r92} << false;
        // The text after the first two bytes is still shown, here "AB", although the reply begins
        // with 0x50 and not 0x5A; after that the link goes down and nothing more is requested.
        QTest::newRow("first answered 0x50")
            << std::uint8_t(0x90) << std::optional<Bytes>(Bytes{0x50, 0x90, 'A', 'B'})
            << QStringList{"AB", "old", "old", "old", "old", "old", "old"} << std::vector<Bytes>{r90}
            << false;
    }
    void additionalIdentification()
    {
        QFETCH(std::uint8_t, changed);
        QFETCH(std::optional<Bytes>, answer);
        QFETCH(QStringList, fields);
        QFETCH(std::vector<Bytes>, sent);
        QFETCH(bool, linkUp);
        replaceIdentification(changed, answer);
        const std::vector<QLineEdit*> edits{form().Edit5, form().Edit6,  form().Edit7, form().Edit8,
                                            form().Edit9, form().Edit10, form().Edit11};
        // A marker text tells a field that was not reached from one that was filled.
        for (QLineEdit* e : edits)
            e->setText(QStringLiteral("old"));
        BoxCloser boxes;
        form().Button7->click();

        QStringList shown;
        for (QLineEdit* e : edits)
            shown << e->text();
        QCOMPARE(shown, fields);
        // An unanswered request may go out a second time, unless the supervision has closed the
        // port after the first failure already.
        std::vector<Bytes> distinct = requests();
        // Removes adjacent repeats only: 90, 91, 92, 92 becomes 90, 91, 92, while a request
        // repeated out of order would still fail the comparison.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        QVERIFY2(distinct == sent, qPrintable(ketrel::test::hexText(requests())));
        QCOMPARE(bool(form().linkUp()), linkUp);
        QVERIFY(boxes.texts.isEmpty());
    }

    // A write is 0x3B, the record identifier and exactly 19 bytes of text, padded with spaces or
    // cut. Two buttons write record 0x90, each from its own field.
    void writeSendsTheFieldText_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Bytes>("request");
        QTest::newRow("ABC padded") << "SpeedButton3"
                                    << "Edit6"
                                    << "ABC" << spaces({0x3B, 0x91, 'A', 'B', 'C'}, 16);
        // Of the 25 letters the first 19 are sent, A to S.
        QTest::newRow("25 characters cut")
            << "SpeedButton1"
            << "Edit2"
            << "ABCDEFGHIJKLMNOPQRSTUVWXY" << withText({0x3B, 0x90}, "ABCDEFGHIJKLMNOPQRS");
        QTest::newRow("second field of 0x90") << "SpeedButton2"
                                              << "Edit5"
                                              << "X" << spaces({0x3B, 0x90, 'X'}, 18);
        QTest::newRow("empty field") << "SpeedButton8"
                                     << "Edit11"
                                     << "" << spaces({0x3B, 0x99}, 19);
        // Each Cyrillic letter becomes one byte in Windows-1251, so three letters leave 16 bytes
        // of padding, just as "ABC" does.
        QTest::newRow("Windows-1251")
            << "SpeedButton5"
            << "Edit8" << QStringLiteral("ВАЗ") << spaces({0x3B, 0x94, 0xC2, 0xC0, 0xC7}, 16);
    }
    void writeSendsTheFieldText()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(Bytes, request);
        auto* edit = form().findChild<QLineEdit*>(field);
        edit->setText(text);
        BoxCloser boxes;
        // Looked up by object name through the common base class, so a row can name a button of
        // either class.
        form().findChild<QAbstractButton*>(button)->click();
        QCOMPARE(requests(), std::vector<Bytes>{request});
        QCOMPARE(form().lastResponse(), (Bytes{0x7B, request[1]}));
        QVERIFY(form().linkUp());
        // Padding and cutting apply to the request; the field keeps the text as typed.
        QCOMPARE(edit->text(), text);
        QVERIFY(boxes.texts.isEmpty());
    }

    // The handler picks field and record by the sender. Button1 and a null sender match none of
    // them, so the call ends without a request and the link stays up.
    void writeFromAnyOtherSenderSendsNothing()
    {
        form().Edit2->setText(QStringLiteral("ABC"));
        form().SpeedButton1Click(form().Button1);
        form().SpeedButton1Click(nullptr);
        QCOMPARE(requests(), std::vector<Bytes>{});
        QVERIFY(form().linkUp());
    }

    // A reply that does not begin with 0x7B counts as a failed write: the link goes down after one
    // request, and no box is shown.
    void refusedWriteTakesTheLinkDown()
    {
        m_win->ecu->setService(0x3B, [](const Bytes&, auto&) -> std::optional<Bytes> {
            return Bytes{0x50, 0x01};
        });
        BoxCloser boxes;
        form().SpeedButton4->click();
        QCOMPARE(requests().size(), std::size_t(1));
        QCOMPARE(form().lastResponse(), (Bytes{0x50, 0x01}));
        QVERIFY(!form().linkUp());
        QVERIFY(boxes.texts.isEmpty());
    }

    void combinedRead_data()
    {
        QTest::addColumn<bool>("linkUp");
        QTest::newRow("link down") << false;
        QTest::newRow("link up") << true;
    }
    void combinedRead()
    {
        QFETCH(bool, linkUp);
        unit().setTroubleCodes({{0x0300, 0xE0, 1}});
        // Tab, stream and ReadSet1 start with values opposite to those expected, so the checks
        // below see real changes.
        form().PageControl1->setCurrentIndex(1);
        form().setStreamOn(true);
        form().ReadSet1 = true;
        if (!linkUp)
            form().setLinkUp(false);
        BoxCloser boxes;
        form().ToolButton4->click();

        // The first tab is selected and ReadSet1 reset even with the link down; in that case the
        // stream is also switched off and nothing is sent.
        QCOMPARE(form().PageControl1->currentIndex(), 0);
        QVERIFY(!form().ReadSet1);
        QVERIFY(boxes.texts.isEmpty());
        if (!linkUp) {
            QVERIFY(!form().streamOn());
            QCOMPARE(requests(), std::vector<Bytes>{});
            QVERIFY(memoLines(form()).isEmpty());
            QCOMPARE(form().Edit1->text(), QString());
            return;
        }
        // Codes come first, then the main and the additional identification. Both identifications
        // read record 0x90, so 0x1A 0x90 appears twice.
        QCOMPARE(requests(), (std::vector<Bytes>{{0x19, 0xDA, 0xFF, 0x00},
                                                 {0x21, 0x03},
                                                 {0x1A, 0x90},
                                                 {0x09, 0x06},
                                                 {0x1A, 0x90},
                                                 {0x1A, 0x91},
                                                 {0x1A, 0x92},
                                                 {0x1A, 0x94},
                                                 {0x1A, 0x97},
                                                 {0x1A, 0x98},
                                                 {0x1A, 0x99}}));
        QCOMPARE(memoLines(form()).last(), QStringLiteral("P0300 :  Пропуски воспламенения"));
        QCOMPARE(form().Edit1->text(), QStringLiteral("256"));
        QCOMPARE(form().Edit3->text(), QStringLiteral("12AB00FF"));
        QCOMPARE(form().Edit11->text(), QStringLiteral("TEST BENCH 1"));
    }

    // As a user does it: type into a field, write it, read the additional records back.
    void writtenRecordReadsBack()
    {
        QTest::keyClicks(form().Edit7, QStringLiteral("VAZ 2110"));
        form().SpeedButton4->click();
        form().Edit7->clear();
        form().Button7->click();
        // The padding is part of the stored record and comes back with it: 8 typed characters and
        // 11 spaces make 19.
        QCOMPARE(form().Edit7->text(), QStringLiteral("VAZ 2110") + QString(11, QLatin1Char(' ')));
        // The write is the first request; the reads started by Button7 follow it.
        QCOMPARE(requests().front(), spaces(withText({0x3B, 0x92}, "VAZ 2110"), 11));
        QVERIFY(form().linkUp());
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it, or its meta-object code would be undefined at link time.
QTEST_MAIN(DiagnosticsWindowTest)
#include "DiagnosticsWindowTest.moc"

/*
 * Opens real message boxes and answers them from a timer, since a modal box blocks its caller
 * until it is closed. A test first arms answerNextBox, then triggers the box; the timer fires
 * inside the box's own event loop, records what is shown and clicks OK, and control returns to the
 * test for the checks. The guard tests reach the boxes through the installed error reporter and
 * remove it at the end.
 */
#include "platform/MessageBoxes.h"
#include "platform/ErrorGuard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace
{

// What a message box showed before the test pressed its OK button.
struct SeenBox {
    // Stays false when the tries run out, which is how a test tells that no box came.
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Waits for the next modal message box, notes what it shows and presses OK, as a user would.
void answerNextBox(SeenBox& seen, int triesLeft = 500)
{
    // Each try is a new 10 ms single shot, so 500 of them last about 5 s. The lambda holds seen by
    // reference: it must live until a box is answered or the tries are used up.
    QTimer::singleShot(10, [&seen, triesLeft] {
        // With no modal widget, or one that is not a message box, the cast gives null and the next
        // try follows.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (triesLeft > 0)
                answerNextBox(seen, triesLeft - 1);
            return;
        }
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
}

} // namespace

class MessageBoxesTest : public QObject
{
    Q_OBJECT
private slots:
    void showsOneOkButton_data();
    void showsOneOkButton();
    void guardShowsTheErrorAndTheProgramGoesOn();
    void guardShowsNothingForASilentAbort();
};

void MessageBoxesTest::showsOneOkButton_data()
{
    // Each row runs the test function once; kind is an index into its array of functions.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::newRow("information") << 0 << QStringLiteral("Ошибки удалены") << int(QMessageBox::Information);
    QTest::newRow("plain") << 1 << QStringLiteral("Файл tarvo.dli не найден") << int(QMessageBox::NoIcon);
    QTest::newRow("error") << 2 << QStringLiteral("Нет связи") << int(QMessageBox::Critical);
}

void MessageBoxesTest::showsOneOkButton()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QWidget window;
    window.show();
    SeenBox seen;
    // Must be armed before the call below, which returns only after the box is closed.
    answerNextBox(seen);
    // The order must match kind in the data rows: 0 information, 1 plain, 2 error.
    const std::function<void(QWidget*, const QString&)> show[] = {
        ketrel::showInformation, ketrel::showPlainMessage, ketrel::showError};
    show[kind](&window, text);

    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Ketrel"));
    QCOMPARE(seen.text, text);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.buttons.size(), 1);
}

void MessageBoxesTest::guardShowsTheErrorAndTheProgramGoesOn()
{
    ketrel::installMessageBoxErrorReporter();
    SeenBox seen;
    answerNextBox(seen);
    bool finished = false;
    const bool ok = ketrel::runGuarded([&] {
        throw std::runtime_error(QStringLiteral("Не удалось открыть порт COM7").toStdString());
        finished = true;
    });
    QVERIFY(!ok);
    QVERIFY(!finished);
    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Ketrel"));
    QCOMPARE(seen.text, QStringLiteral("Не удалось открыть порт COM7"));
    QCOMPARE(seen.buttons.size(), 1);

    // The next action runs normally once the box is closed.
    bool nextRan = false;
    QVERIFY(ketrel::runGuarded([&] { nextRan = true; }));
    QVERIFY(nextRan);
    // The reporter outlives this test; left in place it would open boxes for errors in later ones.
    ketrel::setErrorReporter(nullptr);
}

void MessageBoxesTest::guardShowsNothingForASilentAbort()
{
    ketrel::installMessageBoxErrorReporter();
    SeenBox seen;
    // Twenty retries of 10 ms end after about 210 ms, within the 300 ms wait below, so no timer is
    // left holding seen when the test returns.
    answerNextBox(seen, 20);
    QVERIFY(!ketrel::runGuarded([] { throw ketrel::SilentAbort(); }));
    // Give a wrongly opened box the time to show up; the waiting answerer would close it.
    QTest::qWait(300);
    QVERIFY(!seen.found);
    ketrel::setErrorReporter(nullptr);
}

QTEST_MAIN(MessageBoxesTest)
#include "MessageBoxesTest.moc"

#include "LinkFixture.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using ketrel::Bytes;
using ketrel::sim::Fault;
using ketrel::sim::FaultSpec;
using linktest::Bench;
using Clock = std::chrono::steady_clock;
using linktest::Time;
using namespace std::chrono_literals;

namespace
{

bool haveDisplay()
{
    return std::getenv("DISPLAY") != nullptr;
}

// A real click through the X server while ZaprosECU waits: it must stay queued until the request has
// ended, since an operation started by a click may itself wait for the link to become idle.
TEST(UserInput, ClickDuringRequestIsHandledAfterIt)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X server";
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty())
        GTEST_SKIP() << "needs xdotool";

    QWidget window;
    window.setGeometry(100, 100, 240, 120);
    QPushButton button("Go", &window);
    button.setGeometry(60, 40, 120, 40);
    std::optional<Clock::time_point> clickedAt;
    QObject::connect(&button, &QPushButton::clicked, [&] { clickedAt = Clock::now(); });
    window.show();
    ASSERT_TRUE(ketrel::test::waitFor(
        [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000ms));
    const QPoint target = button.mapToGlobal(button.rect().center());

    // xdotool reads its commands from stdin: it is started, connected to the server and on the button
    // before the request, so that only the click itself falls inside it. Launched from the timer, it
    // came back 108-111 ms after its start on two loaded cores (its click sleeps 100 ms after the
    // release) and later still in a parallel run of every test, leaving the click too late.
    QProcess xdo;
    xdo.start(xdotool, {"-"});
    ASSERT_TRUE(xdo.waitForStarted(5000));
    const QByteArray moveTo =
        "mousemove " + QByteArray::number(target.x()) + " " + QByteArray::number(target.y());
    xdo.write(moveTo + " getmouselocation\n");
    ASSERT_TRUE(xdo.waitForReadyRead(5000)) << "xdotool did not come up";
    xdo.readAllStandardOutput();

    Bench bench(true, Time::Real);
    // A slow answer keeps the request running well after the click.
    bench.ecu->injectFault(FaultSpec{Fault::LateAnswer, 1, 400ms});
    // The pointer query after the click answers once the server has taken the click.
    std::optional<Clock::time_point> clickSentAt;
    QObject::connect(&xdo, &QProcess::readyReadStandardOutput, [&] {
        if (!clickSentAt && xdo.canReadLine())
            clickSentAt = Clock::now();
    });
    QTimer::singleShot(30ms, [&] { xdo.write("click --delay 0 1 getmouselocation\n"); });

    const Bytes response = bench.link.ZaprosECU({0x3E});
    const auto requestEnded = Clock::now();
    const bool clickedDuringRequest = clickedAt.has_value();

    ASSERT_TRUE(clickSentAt.has_value()) << "the click was not sent during the wait";
    // Loaded two cores: the click 31-33 ms into a request of 465-470 ms in 10 runs.
    EXPECT_LT(*clickSentAt + 200ms, requestEnded) << "the click must come well inside the request";
    EXPECT_EQ(response, Bytes{0x7E});
    EXPECT_FALSE(clickedDuringRequest);

    ASSERT_TRUE(ketrel::test::waitFor([&] { return clickedAt.has_value(); }, 3000ms)) << "the click was lost";
    EXPECT_GE(*clickedAt, requestEnded);
    xdo.closeWriteChannel();
    EXPECT_TRUE(xdo.waitForFinished(5000));
    EXPECT_EQ(xdo.exitCode(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Without an X server the widgets still need a platform; the test then skips.
    if (!haveDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

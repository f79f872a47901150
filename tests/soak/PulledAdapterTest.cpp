// The adapter pulled out in the middle of a request: ketrel-ecu-sim ends, its pseudo-terminal and
// the link to it vanish under the program's open POSIX port, then a new one appears at the same path.

#include "app/MineUnit.h"
#include "link/KwpLink.h"
#include "platform/ErrorGuard.h"
#include "platform/posix/PosixSerialPort.h"
#include "tests/support/EcuSimProcess.h"
#include "tests/support/LinkProbe.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace
{

using namespace std::chrono_literals;
using ketrel::Bytes;
using ketrel::test::EcuSimProcess;
using ketrel::test::waitFor;
using Clock = std::chrono::steady_clock;

constexpr int kBothRecords = 2;

// The adapter on a path of its own, as a USB adapter's stable name is: it goes with the device.
class Adapter
{
public:
    Adapter() : m_path(m_dir.filePath(QStringLiteral("ttyKLINE")).toStdString()) {}

    void plugIn()
    {
        m_sim = std::make_unique<EcuSimProcess>(KETREL_ECU_SIM, std::vector<std::string>{"--link", m_path});
        ASSERT_FALSE(m_sim->devicePath().empty());
    }
    void pullOut() { m_sim.reset(); }
    const std::string& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    std::string m_path;
    std::unique_ptr<EcuSimProcess> m_sim;
};

void usePort(ketrel::SerialPort& port, const std::string& path)
{
    ketrel::SerialSettings s = port.settings();
    s.port = path;
    port.setSettings(s);
}

// Pulls the adapter out once a request has been in flight for a while; runs inside the request's
// wait, as every timer does.
class PullDuringRequest
{
public:
    PullDuringRequest(const KwpLink& link, Adapter& adapter, std::chrono::milliseconds into)
    {
        m_timer.setInterval(1ms);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &link, &adapter, into] {
            if (link.requestIdle()) {
                m_since.reset();
                return;
            }
            if (!m_since)
                m_since = Clock::now();
            if (Clock::now() - *m_since < into)
                return;
            m_timer.stop();
            adapter.pullOut();
            m_pulled = true;
        });
        m_timer.start();
    }
    bool pulled() const { return m_pulled; }

private:
    QTimer m_timer;
    std::optional<Clock::time_point> m_since;
    bool m_pulled = false;
};

// A pull that lands in the middle of the answer may leave a broken frame and its checksum box; the
// user closes it, as the test must, or the request would wait for it.
class BoxCloser
{
public:
    BoxCloser()
    {
        m_timer.setInterval(20ms);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

TEST(PulledAdapter, ThePortReportsTheFailureAndTheExchangeEndsWithoutALink)
{
    Adapter adapter;
    adapter.plugIn();
    KwpLink link(ketrel::makePosixSerialPort());
    usePort(KwpLinkProbe::port(link), adapter.path());
    link.openPort();
    link.setLinkUp(true);
    link.request({0x81});
    link.updateLinkState(0x81);
    ASSERT_TRUE(link.linkUp());

    {
        // 45 ms in, the request has been sent and its answer is awaited.
        PullDuringRequest pull(link, adapter, 45ms);
        const Clock::time_point t0 = Clock::now();
        link.request({0x3E});
        link.updateLinkState(0x3E);
        ASSERT_TRUE(pull.pulled());
        EXPECT_TRUE(link.lastResponse().empty());
        EXPECT_FALSE(link.linkUp());
        // A hang-up is reported at once, not after the read timeouts of two attempts. Loaded two cores:
        // 71-76 ms in 10 runs.
        EXPECT_LT(Clock::now() - t0, 600ms);
    }
    ASSERT_TRUE(link.portOpen());
    EXPECT_THROW(KwpLinkProbe::port(link).read(1), ketrel::SerialIoError);
    link.closePort();
    EXPECT_THROW(link.openPort(), ketrel::SerialOpenError);
    EXPECT_FALSE(link.portOpen());
}

TEST(PulledAdapter, TheWindowLosesTheLinkStaysAliveAndConnectsAgainOnceThePortIsBack)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    Adapter adapter;
    adapter.plugIn();
    BoxCloser boxes;
    TMineForm form(ketrel::makePosixSerialPort());
    usePort(KwpLinkProbe::port(form), adapter.path());
    form.show();
    form.setRadioGroupItemIndex(kBothRecords);
    form.ToolButton2->click();
    ASSERT_TRUE(form.linkUp());
    form.ToolButton9->click();
    ASSERT_TRUE(form.streamOn());

    {
        PullDuringRequest pull(form, adapter, 45ms);
        ASSERT_TRUE(waitFor([&] { return pull.pulled(); }, 3000ms));
        // The supervision closes the port of the lost link.
        EXPECT_TRUE(waitFor([&] { return !form.linkUp() && !form.portOpen(); }, 1000ms));
    }
    EXPECT_FALSE(form.streamOn());
    EXPECT_TRUE(waitFor([&] { return form.ToolButton2->isEnabled(); }, 500ms));

    // Connecting while the device is gone fails in the open, shown as an error, and changes nothing.
    EXPECT_FALSE(ketrel::runGuarded([&] { form.ToolButton2Click(); }));
    EXPECT_FALSE(form.linkUp());
    EXPECT_FALSE(form.portOpen());

    adapter.plugIn();
    form.ToolButton2->click();
    ASSERT_TRUE(form.linkUp());
    form.ToolButton9->click();
    // The stream runs again: fresh record answers keep coming and the link stays up.
    KwpLinkProbe::setLastResponse(form, {});
    EXPECT_TRUE(waitFor([&] { return !form.lastResponse().empty(); }, 2000ms));
    waitFor([] { return false; }, 1500ms);
    EXPECT_TRUE(form.linkUp());
    EXPECT_TRUE(form.streamOn());
    form.ToolButton3Click();
    EXPECT_FALSE(form.portOpen());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (std::getenv("DISPLAY"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}

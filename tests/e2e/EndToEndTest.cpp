// The program's real serial backend and link against ketrel-ecu-sim on a pseudo-terminal.

#include "app/MineUnit.h"
#include "link/KwpLink.h"
#include "livedata/RecordDefinitions.h"
#include "platform/posix/PosixSerialPort.h"
#include "tests/support/EcuSimProcess.h"
#include "tests/support/LinkProbe.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ketrel::Bytes;
using ketrel::test::EcuSimProcess;

namespace
{

// A request frame as the line carries it, written out here rather than taken from the codec.
Bytes requestFrame(const Bytes& data)
{
    // Up to 63 data bytes the count sits in the low six bits of the format byte; above that the
    // format byte is a bare 0x80 and the count follows the addresses as a fourth byte.
    Bytes f = data.size() <= 63 ? Bytes{static_cast<std::uint8_t>(0x80 | data.size()), 0x11, 0xF1}
                                : Bytes{0x80, 0x11, 0xF1, static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : f)
        sum += b;
    // The sum covers header and data and keeps only its low byte: for {0x81} the bytes 81 11 F1 81
    // add up to 0x204, so 0x04 closes the frame.
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

struct TracedFrame {
    bool fromTester;
    Bytes bytes;
    bool ignored;
};

// Lines "<seconds> tester|ecu <hex bytes> [(ignored)]".
std::vector<TracedFrame> parseTrace(const std::vector<std::string>& lines)
{
    std::vector<TracedFrame> frames;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        double t = 0;
        std::string who;
        // Lines that don't open with a number and one of the two senders are skipped, so other
        // output among the trace lines doesn't count as a frame.
        if (!(in >> t >> who) || (who != "tester" && who != "ecu"))
            continue;
        TracedFrame f{who == "tester", {}, false};
        std::string token;
        // Any token besides the marker is read as hex; std::stoul throws on one that isn't a
        // number, which fails the test rather than dropping a byte.
        while (in >> token) {
            if (token == "(ignored)")
                f.ignored = true;
            else
                f.bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

const std::vector<Bytes>& expectedSession()
{
    // Exactly one 0x3E is listed, so a test using this must send one keep-alive between the
    // definitions and the 0x82, no more and no fewer.
    static const std::vector<Bytes> frames{requestFrame({0x81}), requestFrame(ketrel::StreamDefinition1()),
                                           requestFrame(ketrel::StreamDefinition2()), requestFrame({0x3E}),
                                           requestFrame({0x82})};
    return frames;
}

// The tester's frames must be exactly those of one session, each taken and answered positively.
void expectSessionOnTheLine(const std::vector<TracedFrame>& trace)
{
    std::vector<Bytes> sent;
    std::vector<std::uint8_t> answers;
    for (const TracedFrame& f : trace) {
        if (f.fromTester) {
            sent.push_back(f.bytes);
            EXPECT_FALSE(f.ignored) << "request " << sent.size() << " was not taken";
        } else {
            // The first data byte is at index 3 when the format byte carries the length and at
            // index 4 when a separate length byte does. The shortest frame with data has five
            // bytes; anything shorter is recorded as 0, which matches no expected answer.
            answers.push_back(f.bytes.size() > 4 ? f.bytes[(f.bytes[0] & 0x3F) ? 3 : 4] : 0);
        }
    }
    // The assertion leaves this function on a mismatch, so the loop below can't index past the
    // expected frames.
    ASSERT_EQ(sent.size(), expectedSession().size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], expectedSession()[i]) << "frame " << i;
    // A positive answer repeats the service byte plus 0x40, as in 0x81 to 0xC1 and 0x3E to 0x7E.
    // Comparing whole lists also catches a missing or surplus answer.
    EXPECT_EQ(answers, (std::vector<std::uint8_t>{0xC1, 0x6C, 0x6C, 0x7E, 0xC2}));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all = "trace:";
    for (const std::string& l : lines)
        all += "\n" + l;
    return all;
}

// Only the path is replaced; the port's other settings stay as they were, so the test runs with
// them.
void usePort(ketrel::SerialPort& port, const std::string& path)
{
    ketrel::SerialSettings s = port.settings();
    s.port = path;
    port.setSettings(s);
}

TEST(EndToEnd, LinkOverThePosixPortConnectsDefinesKeepsAliveAndDisconnects)
{
    EcuSimProcess sim(KETREL_ECU_SIM, {"--trace"});
    ASSERT_FALSE(sim.devicePath().empty());
    {
        // The inner scope destroys the link before the simulator is stopped and its trace is read.
        KwpLink link(ketrel::makePosixSerialPort());
        usePort(KwpLinkProbe::port(link), sim.devicePath());
        link.openPort();
        ASSERT_TRUE(link.portOpen());

        link.setLinkUp(true);
        link.request({0x81});
        link.updateLinkState(0x81);
        ASSERT_TRUE(link.linkUp());
        // The expected bytes are the data alone, without header or checksum.
        EXPECT_EQ(link.lastResponse(), (Bytes{0xC1, 0xEF, 0x8F}));
        EXPECT_EQ(link.ZaprosECU(ketrel::StreamDefinition1()), (Bytes{0x6C, 0xF0}));
        EXPECT_EQ(link.ZaprosECU(ketrel::StreamDefinition2()), (Bytes{0x6C, 0xF1}));
        EXPECT_EQ(link.ZaprosECU({0x3E}), (Bytes{0x7E}));
        EXPECT_EQ(link.ZaprosECU({0x82}), (Bytes{0xC2}));
        link.closePort();
    }
    const std::vector<std::string> trace = sim.stop();
    SCOPED_TRACE(joined(trace));
    expectSessionOnTheLine(parseTrace(trace));
}

TEST(EndToEnd, WindowOverThePosixPortConnectsStaysUpAndDisconnects)
{
    // main creates a plain QCoreApplication when DISPLAY is unset, and widgets can't be built on
    // that.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "needs an X server (DISPLAY)";
    // The unit holds to its 5000 ms: the first keep-alive starts about 4050 ms after the connect.
    EcuSimProcess sim(KETREL_ECU_SIM, {"--trace"});
    ASSERT_FALSE(sim.devicePath().empty());
    // A message box (the checksum message) would wait for a user forever: close it as one would,
    // and let the test fail with its text.
    QStringList boxes;
    // A modal box runs its own event loop, which still delivers this timer. The list and timer are
    // declared before the form, so they outlive it.
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&boxes] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                boxes << box->text();
                box->accept();
            }
    });
    boxCloser.start(100);
    {
        TMineForm form(ketrel::makePosixSerialPort());
        usePort(KwpLinkProbe::port(form), sim.devicePath());
        form.show();
        form.ToolButton2Click();
        ASSERT_TRUE(form.linkUp());
        // One keep-alive falls due 4 s after the connect, the next not before 8 s.
        ketrel::test::idle(7000ms);
        EXPECT_TRUE(form.linkUp());
        form.ToolButton3Click();
        EXPECT_FALSE(form.portOpen());
        EXPECT_FALSE(form.linkUp());
    }
    // Checked after the form is gone, so boxes recorded during its destruction count too.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    const std::vector<std::string> trace = sim.stop();
    SCOPED_TRACE(joined(trace));
    expectSessionOnTheLine(parseTrace(trace));
}

} // namespace

int main(int argc, char** argv)
{
    // GoogleTest takes its own flags out of argc and argv first, so Qt sees only what is left.
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (std::getenv("DISPLAY"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}

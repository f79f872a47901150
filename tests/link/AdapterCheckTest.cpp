// The adapter check against the simulated adapter and ECU on virtual time, and the USB adapter's
// lookup in a sysfs tree made for the test.

#include "link/AdapterCheck.h"
#include "link/KwpServices.h"
#include "sim/SimPort.h"
#include "tests/support/SimLink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef __linux__
#include <unistd.h>
#endif

using namespace ketrel;
using namespace std::chrono_literals;

namespace
{

// Runs the adapter check on a Bench, whose Setup value decides what the simulated line and port
// do, and compares the report with the line record, the virtual clock and the port's final state.
// The USB tests build a FakeSysfs tree and either query it directly or hand its root to the check
// through the options. With default options the expected steps contain no USB step; given a root,
// the check reports one. The latency tests need the same tty name in the tree and in the Bench's
// port settings, since the lookup goes by that name.
enum class Setup { OnCar, OffCar, IgnitionOff, Unplugged };

// The members depend on their order: ecu and port both use what stands above them, and exchange
// takes ownership of the port. The raw port pointer is kept only to reach the simulator's
// controls, so it must not be deleted here or used after exchange is gone.
struct Bench {
    VirtualClock clock;
    std::shared_ptr<sim::AdapterLineEcu> ecu = std::make_shared<sim::AdapterLineEcu>();
    sim::SimPort* port = new sim::SimPort(ecu, clock);
    KwpExchange exchange{std::unique_ptr<SerialPort>(port), clock};

    explicit Bench(Setup setup = Setup::OnCar, const std::string& portName = "SIM")
    {
        // Changes a copy and sets it back, so the other settings keep their defaults. Unplugged
        // leaves both flags true, so that case differs from OnCar by the port alone.
        sim::EcuConfig config = ecu->config();
        config.adapterOnCar = setup != Setup::OffCar;
        config.ignitionOn = setup != Setup::IgnitionOff;
        ecu->setConfig(config);
        if (setup == Setup::Unplugged)
            port->unplug();
        // The name does not choose a real device, as the port stays the simulated one. It matters
        // to the USB lookup, which finds nothing for "SIM".
        SerialSettings settings = port->settings();
        settings.port = portName;
        port->setSettings(settings);
    }

    AdapterCheckReport run(const AdapterCheckOptions& options = {})
    {
        // The callback stores how many steps the report holds at each call. A check of four steps
        // should leave 1, 2, 3, 4 in seen; a step reported late or twice would break that row.
        return runAdapterCheck(exchange, options, [this](const AdapterCheckReport& soFar) {
            seen.push_back(soFar.steps.size());
        });
    }
    std::vector<std::size_t> seen;
};

using Steps = std::vector<std::pair<CheckStep, StepResult>>;

// Keeps only step and result, so that whole runs compare with == while the times, which vary by
// setup, are tested elsewhere.
Steps stepsOf(const AdapterCheckReport& report)
{
    Steps out;
    for (const CheckStepReport& s : report.steps)
        out.emplace_back(s.step, s.result);
    return out;
}

// One row of the outcome table. The step list ends at the first Failed entry, so it also states
// which steps must not be tried after a failure.
struct OutcomeCase {
    const char* name;
    Setup setup;
    CheckVerdict verdict;
    Steps steps;
    // What went on the line: the data of each request frame.
    std::vector<Bytes> requests;
};

class CheckOutcome : public ::testing::TestWithParam<OutcomeCase>
{
};

TEST_P(CheckOutcome, StepsVerdictAndOnlyTheWakeUpsRequestsOnTheLine)
{
    const OutcomeCase& c = GetParam();
    Bench bench(c.setup);
    const AdapterCheckReport report = bench.run();

    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_EQ(stepsOf(report), c.steps);
    // Compares the whole sequence, so an extra, missing or reordered request fails the case even
    // when the verdict is right.
    EXPECT_EQ(test::requestsSent(*bench.ecu), c.requests);
    // Each step is reported as it ends, one at a time.
    std::vector<std::size_t> oneByOne;
    for (std::size_t n = 1; n <= c.steps.size(); ++n)
        oneByOne.push_back(n);
    EXPECT_EQ(bench.seen, oneByOne);
    // Holds for the failing setups too: whichever step ends the check, the port must be closed
    // again.
    EXPECT_FALSE(bench.port->isOpen());
    EXPECT_FALSE(bench.ecu->sessionActive(bench.clock.now())) << "no session is left open";
}

// Request data only, a single service byte each, without the frame's header and checksum.
const Bytes kStart{kwp::kStartCommunication};
const Bytes kStop{kwp::kStopCommunication};

INSTANTIATE_TEST_SUITE_P(Sim, CheckOutcome,
                         ::testing::Values(OutcomeCase{"unit_answers",
                                                       Setup::OnCar,
                                                       CheckVerdict::UnitAnswered,
                                                       {{CheckStep::OpenPort, StepResult::Passed},
                                                        {CheckStep::Echo, StepResult::Passed},
                                                        {CheckStep::Answer, StepResult::Passed},
                                                        {CheckStep::Stop, StepResult::Passed}},
                                                       {kStart, kStop}},
                                           // The unit hears nothing either, so nothing is in the line record.
                                           OutcomeCase{"adapter_off_the_car",
                                                       Setup::OffCar,
                                                       CheckVerdict::NoEcho,
                                                       {{CheckStep::OpenPort, StepResult::Passed},
                                                        {CheckStep::Echo, StepResult::Failed}},
                                                       {}},
                                           // Tried twice, as the exchange tries StartCommunication; no
                                           // StopCommunication to a unit that never started.
                                           OutcomeCase{"ignition_off",
                                                       Setup::IgnitionOff,
                                                       CheckVerdict::UnitSilent,
                                                       {{CheckStep::OpenPort, StepResult::Passed},
                                                        {CheckStep::Echo, StepResult::Passed},
                                                        {CheckStep::Answer, StepResult::Failed}},
                                                       {kStart, kStart}},
                                           OutcomeCase{"adapter_unplugged",
                                                       Setup::Unplugged,
                                                       CheckVerdict::PortNotOpened,
                                                       {{CheckStep::OpenPort, StepResult::Failed}},
                                                       {}}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two values of P2 separate the delays: the echo delay must stay at one byte time while both
// answer delays move from 25 ms to 40 ms plus a byte time. Virtual time makes exact equality
// possible.
TEST(AdapterCheck, DelaysAreTheLinesOnVirtualTime)
{
    for (const auto p2 : {25ms, 40ms}) {
        SCOPED_TRACE(p2.count());
        Bench bench;
        bench.ecu->setP2(p2);
        const AdapterCheckReport report = bench.run();
        // Must be an ASSERT, because the optional delays are dereferenced below and are empty when
        // a step was not reached.
        ASSERT_EQ(report.verdict, CheckVerdict::UnitAnswered);
        // The echo's first byte is back as soon as the request's first byte has gone out.
        EXPECT_EQ(*report.echoDelay, sim::kByteTime);
        // The answer starts P2 after the request's end, which is where its echo ended.
        EXPECT_EQ(*report.answerDelay, p2 + sim::kByteTime);
        EXPECT_EQ(*report.stopAnswerDelay, p2 + sim::kByteTime);
        // The last two bytes of the unit's StartCommunication answer, C1 EF 8F.
        EXPECT_EQ(report.keyBytes(), (Bytes{0xEF, 0x8F}));
        EXPECT_EQ(report.startAttempts, 1);
        // The steps' times add up to the check's.
        Clock::Duration sum{};
        // Each step's took is its own length, while at is counted from the check's start to the
        // step's end. Equal totals mean that no time passes outside a step.
        for (const CheckStepReport& s : report.steps)
            sum += s.took;
        EXPECT_EQ(sum, report.steps.back().at);
    }
}

// The limit comes to 2 * 760 = 1520 ms, with 50 ms of slack per attempt. A single full frame hunt
// of 3.6 s would already exceed it.
TEST(AdapterCheck, SilentLineEndsAtTheFirstTimeoutOfEachAttempt)
{
    Bench bench(Setup::OffCar);
    const AdapterCheckReport report = bench.run();
    ASSERT_EQ(report.verdict, CheckVerdict::NoEcho);
    // Per attempt the wake-up (350 ms) and one read's timeout (360 ms); the frame hunt's ten reads
    // would take 3.6 s each.
    EXPECT_LE(report.steps.back().at, 2 * (350ms + 360ms + 50ms));
    EXPECT_FALSE(report.echoDelay);
}

#ifdef __linux__
// A sysfs tree as the kernel lays it out for a USB serial adapter: the tty's class link, its
// device (the serial port, or the USB interface for an ACM modem), the USB device with the ids
// above it, the driver link, and the usb-serial bus's latency timer.
class FakeSysfs
{
public:
    FakeSysfs() : root(dir.path()) {}

    // Meant for one call per tree: the USB device's path is fixed, so a second adapter would
    // overwrite the ids of the first.
    void addAdapter(const QString& tty, const QString& vendor, const QString& product, const QString& driver,
                    std::optional<int> latency, bool acm = false)
    {
        const QString usb = QStringLiteral("devices/pci0000:00/usb1/1-1");
        write(usb + "/idVendor", vendor);
        write(usb + "/idProduct", product);
        write(usb + "/manufacturer", QStringLiteral("Maker"));
        write(usb + "/product", QStringLiteral("USB Serial"));
        const QString iface = usb + "/1-1:1.0";
        // The depth differs on purpose. For ttyUSB0 the id files lie two levels above the port's
        // device, for an ACM modem one level, so a lookup that climbs a fixed number of levels
        // fails one of the cases.
        const QString portDevice = acm ? iface : iface + "/" + tty;
        // The directories come before the links, because creating a link does not create the
        // folder it goes into.
        root.mkpath(portDevice + "/tty/" + tty);
        root.mkpath(QStringLiteral("bus/usb-serial/drivers/") + driver);
        link(portDevice + "/driver", QStringLiteral("bus/usb-serial/drivers/") + driver);
        link(portDevice + "/tty/" + tty + "/device", portDevice);
        root.mkpath(QStringLiteral("class/tty"));
        link(QStringLiteral("class/tty/") + tty, portDevice + "/tty/" + tty);
        // Without a value neither the timer file nor the bus entry exists, and the lookup must
        // then leave latencyTimerMs empty.
        if (latency) {
            write(portDevice + "/latency_timer", QString::number(*latency));
            root.mkpath(QStringLiteral("bus/usb-serial/devices"));
            // The bus entry links to the port's directory, so latency_timer is one file under two
            // paths, and a write through either shows in the other.
            link(QStringLiteral("bus/usb-serial/devices/") + tty, portDevice);
        }
    }

    QString latencyFile(const QString& tty) const
    {
        return root.filePath(QStringLiteral("bus/usb-serial/devices/") + tty + "/latency_timer");
    }

    std::string path() const { return dir.path().toStdString(); }

private:
    // Ends the text with a newline, as sysfs attributes do. The tests expect the bare value, so
    // the lookup has to strip it.
    void write(const QString& relative, const QString& text)
    {
        root.mkpath(QFileInfo(relative).path());
        QFile file(root.filePath(relative));
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with an
        // incomplete tree.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + '\n');
    }
    // The first argument is where the link is placed and the second is its target, the reverse of
    // QFile::link. Both become absolute paths under root.
    void link(const QString& from, const QString& to)
    {
        ASSERT_TRUE(QFile::link(root.filePath(to), root.filePath(from))) << from.toStdString();
    }

    // Must stay above root, which is built from its path. The tree is deleted with this object, so
    // paths handed out are good only while the FakeSysfs lives.
    QTemporaryDir dir;
    QDir root;
};

struct ChipCase {
    const char* name;
    const char* tty;
    const char* vendor;
    const char* product;
    const char* driver;
    bool acm;
    // Empty when neither vendor nor driver names a chip; the adapter must still be found, with its
    // ids and driver filled in.
    const char* chip;
};

class UsbChip : public ::testing::TestWithParam<ChipCase>
{
};

TEST_P(UsbChip, FoundThroughTheTtysDeviceLink)
{
    const ChipCase& c = GetParam();
    FakeSysfs sysfs;
    sysfs.addAdapter(QString::fromLatin1(c.tty), QString::fromLatin1(c.vendor),
                     QString::fromLatin1(c.product), QString::fromLatin1(c.driver), std::nullopt, c.acm);
    const auto usb = findUsbAdapter(std::string("/dev/") + c.tty, sysfs.path());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->chip, c.chip);
    EXPECT_EQ(usb->vendorId, c.vendor);
    EXPECT_EQ(usb->productId, c.product);
    EXPECT_EQ(usb->driver, c.driver);
    EXPECT_EQ(usb->manufacturer, "Maker");
    EXPECT_FALSE(usb->latencyTimerMs);
}

INSTANTIATE_TEST_SUITE_P(
    Sysfs, UsbChip,
    ::testing::Values(ChipCase{"ftdi", "ttyUSB0", "0403", "6001", "ftdi_sio", false, "FTDI"},
                      ChipCase{"ch340", "ttyUSB1", "1a86", "7523", "ch341-uart", false, "CH340"},
                      ChipCase{"cp210x", "ttyUSB2", "10c4", "ea60", "cp210x", false, "CP210x"},
                      ChipCase{"pl2303", "ttyUSB3", "067b", "2303", "pl2303", false, "PL2303"},
                      // An unknown vendor still names the chip by its driver.
                      ChipCase{"by_driver", "ttyUSB4", "abcd", "0001", "ftdi_sio", false, "FTDI"},
                      ChipCase{"acm_unknown", "ttyACM0", "2341", "0043", "cdc_acm", true, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UsbAdapterLookup, NotUsbIsNothing)
{
    // The tree does hold a USB adapter, so the empty results below come from the port names and
    // not from an empty tree. The last check turns this round: a fitting name under a root that
    // does not exist.
    FakeSysfs sysfs;
    sysfs.addAdapter(QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"),
                     QStringLiteral("ftdi_sio"), 16);
    for (const char* port : {"/dev/pts/3", "SIM", "COM1", "/dev/ttyS0", ""})
        EXPECT_FALSE(findUsbAdapter(port, sysfs.path())) << port;
    EXPECT_FALSE(findUsbAdapter("/dev/ttyUSB0", sysfs.path() + "/nowhere"));
}

TEST(AdapterCheck, LatencyTimerOverOneMillisecondIsLowered)
{
    FakeSysfs sysfs;
    sysfs.addAdapter(QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"),
                     QStringLiteral("ftdi_sio"), 16);
    Bench bench(Setup::OnCar, "/dev/ttyUSB0");
    const AdapterCheckReport report = bench.run({sysfs.path()});
    ASSERT_EQ(report.verdict, CheckVerdict::UnitAnswered);
    ASSERT_TRUE(report.step(CheckStep::UsbAdapter));
    EXPECT_EQ(report.step(CheckStep::UsbAdapter)->result, StepResult::Passed);
    EXPECT_EQ(report.steps[1].step, CheckStep::UsbAdapter) << "right after the port opened";
    EXPECT_EQ(report.latencyBefore, 16);
    EXPECT_TRUE(report.latencyLowered);
    // Reads the file back, so the test proves that the timer was really written and not just
    // reported as lowered.
    QFile file(sysfs.latencyFile(QStringLiteral("ttyUSB0")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), "1");
}

TEST(AdapterCheck, LatencyTimerThatCannotBeLoweredIsAWarning)
{
    // Root ignores the permission bits, so the write would succeed and no warning could appear.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file";
    FakeSysfs sysfs;
    sysfs.addAdapter(QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"),
                     QStringLiteral("ftdi_sio"), 16);
    QFile::setPermissions(sysfs.latencyFile(QStringLiteral("ttyUSB0")), QFile::ReadOwner | QFile::ReadOther);
    Bench bench(Setup::OnCar, "/dev/ttyUSB0");
    const AdapterCheckReport report = bench.run({sysfs.path()});
    EXPECT_EQ(report.verdict, CheckVerdict::UnitAnswered) << "a slow timer does not stop the check";
    ASSERT_TRUE(report.step(CheckStep::UsbAdapter));
    EXPECT_EQ(report.step(CheckStep::UsbAdapter)->result, StepResult::Warning);
    EXPECT_FALSE(report.latencyLowered);
    // The value read from the file stays in the report when lowering it fails.
    EXPECT_EQ(report.usb->latencyTimerMs, 16);
}

TEST(AdapterCheck, PortThatIsNotUsbSkipsTheChip)
{
    // The empty tree is passed so that the USB step is reported at all; the port keeps its default
    // name "SIM", and the step must end as Skipped without harming the verdict.
    FakeSysfs sysfs;
    Bench bench;
    const AdapterCheckReport report = bench.run({sysfs.path()});
    ASSERT_TRUE(report.step(CheckStep::UsbAdapter));
    EXPECT_EQ(report.step(CheckStep::UsbAdapter)->result, StepResult::Skipped);
    EXPECT_EQ(report.verdict, CheckVerdict::UnitAnswered);
}
#endif

} // namespace

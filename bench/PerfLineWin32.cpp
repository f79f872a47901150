// The wake-up and the TesterPresent exchange through the Win32 port under Wine, against
// ketrel-ecu-sim behind COM1, on the performance counter (steady_clock). Prints rows of the
// performance table.
#include "bench/LineModel.h"
#include "platform/win32/Win32SerialPort.h"

#include <QCoreApplication>

#include <memory>
#include <mutex>

using ketrel::Bytes;
using namespace ketrel::bench;

namespace
{

constexpr int kWakeUps = 5;

// The Win32 port with the times of the calls that shape the wake-up: the purge that starts an
// exchange, the break's two edges and the write of StartCommunication after them.
class TimedPort final : public ketrel::SerialPort
{
public:
    // The four moments of one wake-up in the order they occur. A default time point means that the
    // step has not happened since the last purge.
    struct WakeUp {
        Clock::time_point purged, breakOn, breakOff, written;
    };

    // Takes ownership of the wrapped port; calls that play no part in the wake-up are passed
    // straight through.
    explicit TimedPort(std::unique_ptr<ketrel::SerialPort> port) : m_port(std::move(port)) {}

    void open() override { m_port->open(); }
    void close() override { m_port->close(); }
    bool isOpen() const override { return m_port->isOpen(); }
    Bytes read(std::size_t count) override { return m_port->read(count); }
    std::size_t write(const Bytes& data) override
    {
        // Taken before the call is forwarded, so the high time ends where the write begins and
        // does not include the write itself.
        const auto now = Clock::now();
        // Only the first write after a finished break completes a wake-up. Later writes find
        // written already set, and an exchange without a break leaves breakOff at its default, so
        // neither adds an entry.
        if (m_current.breakOff != Clock::time_point{} && m_current.written == Clock::time_point{}) {
            m_current.written = now;
            m_wakeUps.push_back(m_current);
        }
        return m_port->write(data);
    }
    void purge() override
    {
        m_port->purge();
        // Clears all four times, so an edge from an earlier exchange cannot be paired with a write
        // of this one. The clock is read once the wrapped purge has returned, and the idle time
        // counts from there.
        m_current = WakeUp{};
        m_current.purged = Clock::now();
    }
    void setBreak(bool on) override
    {
        // The edge is where the call returns: the driver has then set or cleared the line.
        m_port->setBreak(on);
        (on ? m_current.breakOn : m_current.breakOff) = Clock::now();
    }
    void setDiscardNull(bool on) override { m_port->setDiscardNull(on); }
    bool discardNull() const override { return m_port->discardNull(); }
    void setSettings(const ketrel::SerialSettings& s) override { m_port->setSettings(s); }
    ketrel::SerialSettings settings() const override { return m_port->settings(); }
    ketrel::SerialTimeouts timeouts() const override { return m_port->timeouts(); }
    void setLampListener(LampListener listener) override { m_port->setLampListener(std::move(listener)); }

    const std::vector<WakeUp>& wakeUps() const { return m_wakeUps; }

private:
    std::unique_ptr<ketrel::SerialPort> m_port;
    WakeUp m_current;
    std::vector<WakeUp> m_wakeUps;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto owned = std::make_unique<TimedPort>(ketrel::makeWin32SerialPort());
    // Taken before the link receives ownership. Moving the unique_ptr does not move the port, so
    // the reference holds for as long as the link keeps it.
    TimedPort& timed = *owned;
    KwpLink link(std::move(owned));
    link.openPort();

    std::vector<double> idle, low, high, startComm;
    for (int i = 0; i < kWakeUps; ++i) {
        const auto start = Clock::now();
        if (!connect(link)) {
            std::fprintf(stderr, "no StartCommunication answer on COM1\n");
            return 1;
        }
        startComm.push_back(Ms(Clock::now() - start).count());
        // Ends the session so that the next pass goes through a full wake-up; startComm has its
        // sample by then.
        link.ZaprosECU({kStopCommunication});
    }
    // Splits each wake-up into three adjoining spans: purge to break on, break on to break off,
    // break off to first write. This runs before the connect below, whose wake-up would otherwise
    // be counted too.
    for (const TimedPort::WakeUp& w : timed.wakeUps()) {
        idle.push_back(Ms(w.breakOn - w.purged).count());
        low.push_back(Ms(w.breakOff - w.breakOn).count());
        high.push_back(Ms(w.written - w.breakOff).count());
    }
    // Gives the largest distance from 25 ms in either direction, which a median would hide: 24.2
    // and 25.3 give 0.8.
    const auto worst = [](const std::vector<double>& v) {
        double far = 0;
        for (double x : v)
            far = std::max(far, std::abs(x - 25.0));
        return far;
    };

    // The loop left the session closed, so it is opened again before the exchanges are timed.
    connect(link);
    const Case testerPresent{"TesterPresent", {0x3E}, {0x7E}};
    const std::optional<double> exchange = timeExchanges(link, testerPresent);
    link.closePort();

    // TesterPresent carries one byte each way, framed as 5 and 5, so the model counts 10 byte
    // times on the line.
    const Model m = modelOf(testerPresent);
    std::printf(
        "| TesterPresent exchange, median of %d (Win32 port under Wine, COM1 on a pty) | %.2f ms; model %.1f "
        "pauses + %.1f line + %.1f P2 = %.1f ms, ratio %.2f; with the line under the pauses %.1f ms, "
        "ratio %.2f |\n",
        kRuns, exchange.value_or(0), m.pauses.count(), m.line.count(), m.p2.count(), m.total().count(),
        exchange.value_or(0) / m.total().count(), m.overlapped().count(),
        exchange.value_or(0) / m.overlapped().count());
    std::printf(
        "| Wake-up, median of %d (Win32 port under Wine, performance counter) | idle %.2f ms before the "
        "break (at least %lld), low %.2f ms, high %.2f ms (25 ± 1; farthest from 25: %.2f ms); "
        "StartCommunication exchange %.1f ms |\n",
        kWakeUps, median(idle), static_cast<long long>(ketrel::timing::kWakeIdle.count()), median(low),
        median(high), std::max(worst(low), worst(high)), median(startComm));
    // Succeeds only if each exchange had the right reply and each of the five connections left
    // exactly one recorded wake-up.
    return exchange && low.size() == kWakeUps ? 0 : 1;
}

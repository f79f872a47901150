#pragma once

#include "sim/LineWire.h"
#include "sim/SimEcu.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ketrel::sim
{

// The simulated adapter and ECU behind a pseudo-terminal, so that a program opens it as a serial
// device. Bytes the tester writes arrive at once; they are put on the modelled line back to back
// from their arrival, and the echo and the answers are written out at their line times.
// A pseudo-terminal carries no break, so the ECU takes StartCommunication after the idle time alone;
// a lone 0x00 byte after that idle (a wake-up pulse sent as a byte at a low rate) counts as a break.
class PtyEcu
{
public:
    // Called on the serving thread when the device appears (its path) or goes (an empty path).
    using DeviceListener = std::function<void(const std::string& path)>;

    explicit PtyEcu(std::shared_ptr<AdapterLineEcu> ecu = std::make_shared<AdapterLineEcu>());
    ~PtyEcu();
    PtyEcu(const PtyEcu&) = delete;
    PtyEcu& operator=(const PtyEcu&) = delete;

    // Creates the pseudo-terminal and starts serving it; throws std::runtime_error.
    void start();
    void stop();
    // The device a tester opens, e.g. /dev/pts/3; empty while the adapter is pulled out.
    std::string devicePath() const;
    AdapterLineEcu& ecu() { return *m_ecu; }

    void setDeviceListener(DeviceListener listener);
    // The adapter pulled out `after` from now and put back `outFor` later: the pseudo-terminal's
    // other end closes, so the tester's open device hangs up, and a new one appears (most likely
    // under another name). Any thread, the model's fault picker included; a pull already planned
    // or under way is kept.
    void pullOut(Duration after, Duration outFor);

private:
    void openDevice();
    void closeDevice();
    void run();
    void setPath(const std::string& path);

    std::shared_ptr<AdapterLineEcu> m_ecu;
    LineWire m_wire;
    mutable std::mutex m_mutex;
    std::string m_path;
    DeviceListener m_listener;
    std::optional<TimePoint> m_pullAt;
    Duration m_pullFor{};

    int m_master = -1;
    // Held open so that the device keeps its settings and the master sees no hang-up while no
    // tester has it open: the port can be closed and opened again.
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace ketrel::sim

#pragma once

#include "sim/SimEcu.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>

namespace ketrel::sim {

// The simulated adapter and ECU behind a pseudo-terminal, so that a program opens it as a serial
// device. Bytes the tester writes arrive at once; they are put on the modelled line back to back
// from their arrival, and the echo and the answers are written out at their line times.
// A pseudo-terminal carries no break, so the ECU takes StartCommunication after the idle time alone;
// a lone 0x00 byte after that idle (a wake-up pulse sent as a byte at a low rate) counts as a break.
class PtyEcu {
public:
    explicit PtyEcu(std::shared_ptr<Ecu> ecu = std::make_shared<Ecu>());
    ~PtyEcu();
    PtyEcu(const PtyEcu&) = delete;
    PtyEcu& operator=(const PtyEcu&) = delete;

    // Creates the pseudo-terminal and starts serving it; throws std::runtime_error.
    void start();
    void stop();
    // The device a tester opens, e.g. /dev/pts/3.
    const std::string& devicePath() const { return m_path; }
    Ecu& ecu() { return *m_ecu; }

private:
    struct TxByte {
        std::uint8_t value;
        TimePoint start;
    };

    void run();
    void feedDue(TimePoint now);
    void feed(const TxByte& b);

    std::shared_ptr<Ecu> m_ecu;
    std::string m_path;
    int m_master = -1;
    // Held open so that the device keeps its settings and the master sees no hang-up while no
    // tester has it open: the port can be closed and opened again.
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::deque<TxByte> m_tx;
    TimePoint m_txFree{};
    std::deque<TimedByte> m_out;
    TimePoint m_lastActivity{};
};

} // namespace ketrel::sim

#pragma once

#include "platform/Bytes.h"
#include "sim/SimEcu.h"
#include "sim/SimTiming.h"

#include <deque>
#include <optional>
#include <vector>

namespace ketrel::sim
{

// The tester's side of the line at 10400 baud, between a transport and the model: what the tester
// writes goes out one byte time after another, each byte reaches the model once it has ended on
// the line, and the model's bytes come back in the order and at the times they arrive. Not
// thread-safe: its owner serialises the calls, with `now` never going back.
class LineWire
{
public:
    explicit LineWire(AdapterLineEcu& ecu) : m_ecu(ecu) {}

    // Where the line carries no break (a pseudo-terminal), a lone 0x00 after the wake-up's idle time
    // stands for the break: a wake-up pulse sent as a byte at a low rate looks so.
    void setZeroAfterIdleIsBreak(bool on) { m_zeroIsBreak = on; }

    // Empties both directions; the line is free from now on.
    void reset(TimePoint now);
    // Bytes the tester wrote at `now`: back to back from now, or after what is still going out.
    void send(const Bytes& bytes, TimePoint now);
    // Bytes the tester wrote that have not started by `now` never reach the line.
    void dropUnsent(TimePoint now);
    bool sending() const { return !m_tx.empty(); }

    // Hands the model what has happened on the line until `now` and collects what it sends.
    void advance(TimePoint now);
    // The bytes that have arrived at the tester by `now`, in arrival order; gone from here after.
    std::vector<TimedByte> takeArrived(TimePoint now);
    // The next moment advance() has something to do.
    std::optional<TimePoint> nextEvent() const;

private:
    struct TxByte {
        std::uint8_t value;
        TimePoint start;
    };

    void feed(const TxByte& b);

    AdapterLineEcu& m_ecu;
    bool m_zeroIsBreak = false;
    std::deque<TxByte> m_tx;
    TimePoint m_txFree{};
    std::deque<TimedByte> m_rx;
    // The last byte on the line in either direction, for the idle before a zero byte.
    TimePoint m_lastActivity{};
};

} // namespace ketrel::sim

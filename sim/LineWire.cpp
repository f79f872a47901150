/*
 * Models a serial line by dating bytes instead of waiting. Written bytes queue with computed start
 * times, advance() feeds each finished one to the model and sorts the model's output by arrival
 * time, and takeArrived() releases what is due. A caller runs advance() before takeArrived() with
 * the same time, then may sleep until nextEvent().
 */
#include "sim/LineWire.h"

#include <algorithm>

namespace ketrel::sim
{

void LineWire::reset(TimePoint now)
{
    m_tx.clear();
    m_rx.clear();
    m_txFree = now;
    // Idle counts from here at the earliest, so a 0x00 right after opening is not taken for a
    // wake-up pulse.
    m_lastActivity = std::max(m_lastActivity, now);
}

void LineWire::send(const Bytes& bytes, TimePoint now)
{
    TimePoint start = std::max(now, m_txFree);
    for (std::uint8_t b : bytes) {
        m_tx.push_back(TxByte{b, start});
        start += kByteTime;
    }
    m_txFree = start;
}

void LineWire::dropUnsent(TimePoint now)
{
    // A byte already under way finishes.
    while (!m_tx.empty() && m_tx.back().start > now)
        m_tx.pop_back();
    // Three bytes sent at 0 start at 0, B and 2B (B is one byte time); dropping at 1.5B removes
    // the third and frees the line at 2B.
    m_txFree = m_tx.empty() ? now : m_tx.back().start + kByteTime;
}

void LineWire::feed(const TxByte& b)
{
    const TimePoint end = b.start + kByteTime;
    if (m_zeroIsBreak && b.value == 0x00 && b.start - m_lastActivity >= m_ecu.config().wakeIdleMin) {
        m_ecu.breakChanged(true, b.start);
        m_ecu.breakChanged(false, end);
    } else {
        m_ecu.testerByte(b.value, b.start);
    }
    m_lastActivity = std::max(m_lastActivity, end);
}

void LineWire::advance(TimePoint now)
{
    // The model wants its events in time order, so a byte goes in once it has ended on the line.
    while (!m_tx.empty() && m_tx.front().start + kByteTime <= now) {
        feed(m_tx.front());
        m_tx.pop_front();
    }
    // A byte under way may still continue the frame.
    m_ecu.timePassed(m_tx.empty() ? now : std::min(now, m_tx.front().start));
    for (const TimedByte& b : m_ecu.takeOutput()) {
        // The model dates replies ahead, so they wait here; equal times keep their order.
        const auto pos = std::upper_bound(m_rx.begin(), m_rx.end(), b.at,
                                          [](TimePoint t, const TimedByte& x) { return t < x.at; });
        m_rx.insert(pos, b);
    }
}

std::vector<TimedByte> LineWire::takeArrived(TimePoint now)
{
    std::vector<TimedByte> out;
    while (!m_rx.empty() && m_rx.front().at <= now) {
        out.push_back(m_rx.front());
        m_lastActivity = std::max(m_lastActivity, m_rx.front().at);
        m_rx.pop_front();
    }
    return out;
}

std::optional<TimePoint> LineWire::nextEvent() const
{
    std::optional<TimePoint> next;
    auto consider = [&next](std::optional<TimePoint> t) {
        if (t && (!next || *t < *next))
            next = t;
    };
    // testerByte() expires an overdue frame itself, so the deadline matters only with nothing
    // queued.
    if (!m_tx.empty())
        consider(m_tx.front().start + kByteTime);
    else
        consider(m_ecu.frameDeadline());
    if (!m_rx.empty())
        consider(m_rx.front().at);
    consider(m_ecu.nextOutputTime());
    return next;
}

} // namespace ketrel::sim

/*
 * Runs a serial port against a line model instead of a device. No thread drives the model: each
 * operation takes m_opMutex and calls advanceLocked, which moves the wire to the present and
 * queues what has arrived in m_rxReady, from where read() takes it. A read holds m_opMutex while
 * it waits, so close() and unplug() reach it through m_cancelMutex and m_cancelCv. Where both
 * locks are needed, m_opMutex is taken first.
 */
#include "sim/SimPort.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace ketrel::sim
{

// m_ecu is declared before m_wire, so it is set by the time it is dereferenced here; ecu must not
// be null.
SimPort::SimPort(std::shared_ptr<AdapterLineEcu> ecu, ketrel::Clock& clock)
    : m_ecu(std::move(ecu)), m_clock(clock), m_wire(*m_ecu)
{
    m_settings.port = kSimPortName;
}

SimPort::~SimPort()
{
    close();
}

void SimPort::lamp(Lamp which, bool lit)
{
    // The listener runs under this mutex, so once setLampListener returns, the old listener is no
    // longer running. A listener that called setLampListener would deadlock.
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (m_listener)
        m_listener(which, lit);
}

void SimPort::setLampListener(LampListener listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void SimPort::updateWaitingLampLocked()
{
    const bool waiting = !m_rxReady.empty();
    if (waiting != m_waitingLamp) {
        m_waitingLamp = waiting;
        lamp(Lamp::BytesWaiting, waiting);
    }
}

void SimPort::unplug()
{
    {
        // Does not take m_opMutex, which a waiting read holds; the unplugging would otherwise go
        // unnoticed until that read ended.
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_unplugged = true;
        m_dead = true;
    }
    m_cancelCv.notify_all();
}

void SimPort::plugIn()
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    // m_dead stays set: only open() clears it, and open() does nothing until the port has been
    // closed.
    m_unplugged = false;
}

void SimPort::throwIfUnplugged(const char* operation) const
{
    if (m_dead)
        throw SerialIoError(std::string("Serial ") + operation + " failed: the device is gone");
}

void SimPort::open()
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    if (m_open)
        return;
    {
        std::lock_guard<std::mutex> cancelLock(m_cancelMutex);
        // The check and the clearing share one lock: an unplug() either comes first and makes this
        // throw, or comes after and sets m_dead again.
        if (m_unplugged)
            throw SerialOpenError(std::string("Cannot open ") + kSimPortName + ": the device is gone",
                                  ENODEV);
        m_dead = false;
    }
    const TimePoint now = m_clock.now();
    m_wire.reset(now);
    m_rxReady.clear();
    m_breakOn = false;
    m_ecu->lineOpened(now);
    m_open = true;
    lamp(Lamp::PortOpen, true);
}

void SimPort::close()
{
    {
        // The flag is raised before m_opMutex is requested. A waiting read sees it, throws and
        // releases that mutex; in the reverse order close() would sit out the read's whole
        // timeout.
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_cancel = true;
    }
    m_cancelCv.notify_all();
    std::lock_guard<std::mutex> lock(m_opMutex);
    {
        // With m_opMutex held no read is waiting any more, so the flag can drop; left set, it
        // would cancel the first waiting read after a reopen.
        std::lock_guard<std::mutex> cancelLock(m_cancelMutex);
        m_cancel = false;
    }
    if (m_open)
        closeLocked();
}

void SimPort::closeLocked()
{
    const TimePoint now = m_clock.now();
    // Bytes whose time has passed still reach the ECU before the line is reset, and a held break
    // is released so that the ECU does not see it last beyond the port.
    advanceLocked(now);
    if (m_breakOn) {
        m_breakOn = false;
        m_ecu->breakChanged(false, now);
    }
    m_wire.reset(now);
    m_ecu->abandonFrame();
    m_rxReady.clear();
    m_open = false;
    updateWaitingLampLocked();
    lamp(Lamp::PortOpen, false);
}

bool SimPort::isOpen() const
{
    return m_open;
}

void SimPort::advanceLocked(TimePoint now)
{
    m_wire.advance(now);
    // Discard-null acts as bytes arrive, so a byte obeys the setting of its arrival time.
    for (const TimedByte& b : m_wire.takeArrived(now))
        if (!(m_discardNull && b.value == 0x00))
            m_rxReady.push_back(b);
    updateWaitingLampLocked();
}

Bytes SimPort::read(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    Bytes got;
    if (!m_open || count == 0)
        return got;
    throwIfUnplugged("read");

    // Example: 10 bytes at 2 ms per byte plus a constant of 50 ms give a total deadline 70 ms
    // after begin.
    const SerialTimeouts t = timeouts();
    const TimePoint begin = m_clock.now();
    // Caps the product well below overflow; no caller waits that long.
    const long perByteCount = static_cast<long>(std::min<std::size_t>(count, 1'000'000));
    const TimePoint totalDeadline = begin + t.readTotalPerByte * perByteCount + t.readTotalConstant;
    // Stays empty until the first byte is taken, so up to then only the total deadline ends the
    // read.
    std::optional<TimePoint> intervalDeadline;

    for (;;) {
        const TimePoint now = m_clock.now();
        advanceLocked(now);
        while (got.size() < count && !m_rxReady.empty()) {
            const TimedByte b = m_rxReady.front();
            m_rxReady.pop_front();
            got.push_back(b.value);
            // A byte may have been queued long before this read. If it arrived 40 ms before begin
            // and the interval is 20 ms, counting from its arrival would have expired already;
            // counting from begin leaves 20 ms for the next byte.
            intervalDeadline = std::max(b.at, begin) + t.readInterval;
        }
        // Tested after the queue is drained, so bytes that are due by the deadline still count. A
        // timeout returns what has come, possibly nothing, and does not throw.
        if (got.size() == count || now >= totalDeadline || (intervalDeadline && now >= *intervalDeadline))
            break;

        // Sleeps until the earliest of both deadlines and the wire's next event. Without the
        // latter, the model would not be advanced until a deadline, and answers would be picked up
        // late.
        TimePoint wake = totalDeadline;
        if (intervalDeadline)
            wake = std::min(wake, *intervalDeadline);
        if (auto next = m_wire.nextEvent())
            wake = std::min(wake, *next);
        std::unique_lock<std::mutex> cancelLock(m_cancelMutex);
        if (m_clock.waitUntil(cancelLock, m_cancelCv, wake, [this] { return m_cancel || m_dead; })) {
            // Reports a vanished device in preference to a cancelled read when both flags are set.
            throwIfUnplugged("read");
            throw SerialIoError("Read cancelled: the port was closed");
        }
    }
    updateWaitingLampLocked();
    return got;
}

std::size_t SimPort::write(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    if (!m_open)
        return 0;
    throwIfUnplugged("write");
    const TimePoint now = m_clock.now();
    // Brings the model up to now before the new bytes are queued, so events stay in time order.
    // The full size is returned at once, although the bytes go out over the following byte times.
    advanceLocked(now);
    m_wire.send(data, now);
    return data.size();
}

void SimPort::purge()
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    if (!m_open)
        return;
    throwIfUnplugged("purge");
    const TimePoint now = m_clock.now();
    advanceLocked(now);
    m_wire.dropUnsent(now);
    m_rxReady.clear();
    updateWaitingLampLocked();
}

void SimPort::setBreak(bool on)
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    // A vanished device refuses the break; the wake-up then fails at the ECU, as with a real one.
    if (!m_open || on == m_breakOn || m_dead)
        return;
    const TimePoint now = m_clock.now();
    // Earlier bytes are handled under the old break state; the second advance collects anything
    // the change makes due at this same instant.
    advanceLocked(now);
    m_breakOn = on;
    m_ecu->breakChanged(on, now);
    advanceLocked(now);
}

void SimPort::setDiscardNull(bool on)
{
    std::lock_guard<std::mutex> lock(m_opMutex);
    if (!m_open)
        return;
    advanceLocked(m_clock.now());
    m_discardNull = on;
    m_ecu->discardNullChanged(on);
}

bool SimPort::discardNull() const
{
    return m_discardNull;
}

void SimPort::setSettings(const SerialSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_settings = settings;
}

SerialSettings SimPort::settings() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_settings;
}

} // namespace ketrel::sim

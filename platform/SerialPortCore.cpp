#include "platform/SerialPortCore.h"

namespace ketrel
{

void SerialPortCore::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    openLocked();
}

void SerialPortCore::close()
{
    // Before the lock: a read or write holding it must be woken, closing the device would not wake it.
    cancelWaits();
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
    // A cancel meant for this port must not fail an operation on the next one.
    clearCancel();
}

Bytes SerialPortCore::read(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open.load() || count == 0)
        return {};
    WatcherPause pause(*this);
    return readDevice(count);
}

std::size_t SerialPortCore::write(const Bytes& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open.load() || data.empty())
        return 0;
    return writeDevice(data);
}

void SerialPortCore::purge()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open.load())
        return;
    WatcherPause pause(*this);
    purgeDevice();
}

void SerialPortCore::setBreak(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open.load())
        return;
    setDeviceBreak(on);
}

void SerialPortCore::setSettings(const SerialSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SerialSettings old;
    {
        std::lock_guard<std::mutex> s(m_settingsMutex);
        old = m_settings;
        m_settings = settings;
    }
    if (!m_open.load() || old == settings)
        return;
    if (old.port != settings.port) {
        closeLocked();
        clearCancel();
        openLocked();
        return;
    }
    try {
        applySettings(settings);
    } catch (...) {
        // The device keeps what it had; settings() must not claim otherwise.
        std::lock_guard<std::mutex> s(m_settingsMutex);
        m_settings = old;
        throw;
    }
}

SerialSettings SerialPortCore::settings() const
{
    std::lock_guard<std::mutex> s(m_settingsMutex);
    return m_settings;
}

void SerialPortCore::setLampListener(LampListener listener)
{
    std::lock_guard<std::mutex> lock(m_lampMutex);
    m_listener = std::move(listener);
}

void SerialPortCore::openLocked()
{
    if (m_open.load())
        return;
    const SerialSettings s = settings();
    clearCancel();
    openDevice(s);
    m_open.store(true);
    setLamp(Lamp::PortOpen, true);
    startWatcher();
}

void SerialPortCore::closeLocked()
{
    if (!m_open.load())
        return;
    stopWatcher();
    closeDevice();
    m_open.store(false);
    setLamp(Lamp::BytesWaiting, false);
    setLamp(Lamp::PortOpen, false);
}

void SerialPortCore::setLamp(Lamp lamp, bool lit)
{
    std::lock_guard<std::mutex> lock(m_lampMutex);
    bool& current = lamp == Lamp::PortOpen ? m_portLamp : m_bytesLamp;
    if (current == lit)
        return;
    current = lit;
    if (m_listener)
        m_listener(lamp, lit);
}

void SerialPortCore::startWatcher()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = false;
        m_watchArmed = true;
        m_watchWaiting = false;
        m_watchHolding = false;
        m_lastUse = {};
    }
    clearWake();
    m_watcher = std::thread([this] { watch(); });
}

void SerialPortCore::stopWatcher()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = true;
        m_watchArmed = false;
    }
    wakeWatcher();
    m_watchCv.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void SerialPortCore::pauseWatcher()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    m_watchArmed = false;
    m_lastUse = std::chrono::steady_clock::now();
    if (m_watchWaiting) {
        wakeWatcher();
        m_watchCv.wait(lock, [this] { return !m_watchWaiting; });
    }
}

void SerialPortCore::resumeWatcher()
{
    std::lock_guard<std::mutex> lock(m_watchMutex);
    const bool queued = inputQueued();
    // Under the watch lock, so that the event thread cannot report an older state after this one.
    setLamp(Lamp::BytesWaiting, queued);
    m_watchArmed = !queued;
    m_lastUse = std::chrono::steady_clock::now();
    // A holding event thread finds the arm when its quiet time is up; waking it now would only
    // send it back to sleep.
    if (!m_watchHolding)
        m_watchCv.notify_all();
}

void SerialPortCore::watch()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    for (;;) {
        m_watchCv.wait(lock, [this] { return m_watchStop || m_watchArmed; });
        m_watchHolding = true;
        while (!m_watchStop && std::chrono::steady_clock::now() < m_lastUse + m_watchQuiet)
            m_watchCv.wait_until(lock, m_lastUse + m_watchQuiet);
        m_watchHolding = false;
        if (m_watchStop)
            return;
        if (!m_watchArmed)
            continue;
        m_watchWaiting = true;
        lock.unlock();
        const InputWait result = waitForInput();
        lock.lock();
        m_watchWaiting = false;
        m_watchCv.notify_all();
        // A wake comes only with a disarm; a disarmed wait that ended otherwise may leave it pending.
        if (result == InputWait::Woken || !m_watchArmed) {
            clearWake();
            continue;
        }
        if (result == InputWait::Arrived)
            setLamp(Lamp::BytesWaiting, true);
        // Lit, or a failure that the next read reports: either way nothing to watch until a read.
        m_watchArmed = false;
    }
}

} // namespace ketrel

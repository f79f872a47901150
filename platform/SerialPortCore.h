#pragma once

#include "platform/SerialPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ketrel
{

// What the system ports share: the operation lock, the settings and their rollback, the reopen on a
// new port name, the cancel of a waiting read or write by close(), the lamps, and the event thread
// that lights the input lamp while nothing is read. A backend gives the OS calls as the hooks below.
//
// Order of locks: the operation lock, the watch lock, the lamp lock; the settings lock is taken
// alone. The lamp listener is called with the operation lock or the watch lock held: it must hand
// the change on and return, never call back into the port.
//
// A backend's destructor must call close(): by the time this destructor runs, the hooks are gone.
class SerialPortCore : public SerialPort
{
public:
    // How long the port is left alone before the event thread watches it again. An exchange's reads
    // come closer than this, so that while the link works the thread only wakes at this pace; input
    // that nobody reads lights the lamp at most this late.
    static constexpr std::chrono::milliseconds kWatchQuiet{100};

    SerialPortCore() = default;
    explicit SerialPortCore(std::chrono::milliseconds watchQuiet) : m_watchQuiet(watchQuiet) {}
    ~SerialPortCore() override = default;
    SerialPortCore(const SerialPortCore&) = delete;
    SerialPortCore& operator=(const SerialPortCore&) = delete;

    void open() final;
    void close() final;
    bool isOpen() const final { return m_open.load(); }

    Bytes read(std::size_t count) final;
    std::size_t write(const Bytes& data) final;
    void purge() final;
    void setBreak(bool on) final;
    void setDiscardNull(bool on) override { m_discardNull.store(on); }
    bool discardNull() const final { return m_discardNull.load(); }

    void setSettings(const SerialSettings& settings) final;
    SerialSettings settings() const final;

    void setLampListener(LampListener listener) final;

protected:
    // How a wait of the event thread ended.
    enum class InputWait {
        Arrived, // input waits to be read
        Woken,   // by wakeWatcher(), or interrupted: nothing new
        Failed,  // the device failed; the next read reports it
    };

    // Opens and configures the device, keeping its handle; throws SerialOpenError and then holds nothing.
    virtual void openDevice(const SerialSettings& settings) = 0;
    virtual void closeDevice() = 0;
    // Applies new settings to the open device; throws SerialIoError when it refuses them.
    virtual void applySettings(const SerialSettings& settings) = 0;

    // Called with the operation lock held on an open device; the input watcher is paused around
    // readDevice and purgeDevice.
    virtual Bytes readDevice(std::size_t count) = 0;
    virtual std::size_t writeDevice(const Bytes& data) = 0;
    virtual void purgeDevice() = 0;
    virtual void setDeviceBreak(bool on) = 0;

    // Whether received bytes wait in the driver's queue.
    virtual bool inputQueued() = 0;
    // On the event thread: waits until input arrives, wakeWatcher() is called, or the device fails.
    virtual InputWait waitForInput() = 0;
    virtual void wakeWatcher() = 0;
    virtual void clearWake() = 0;

    // Ends a read or write waiting on the device with SerialIoError; called without any lock.
    virtual void cancelWaits() = 0;
    // Takes back cancelWaits(), so that the next operation runs.
    virtual void clearCancel() = 0;

    // The operation lock, for a backend's own operation that must not run beside the others.
    std::mutex& operationMutex() const { return m_mutex; }

private:
    // Keeps the event thread off the device while input is consumed; afterwards the lamp shows
    // whether bytes still wait, and the thread watches again only when none do.
    class WatcherPause
    {
    public:
        explicit WatcherPause(SerialPortCore& port) : m_port(port) { m_port.pauseWatcher(); }
        ~WatcherPause() { m_port.resumeWatcher(); }
        WatcherPause(const WatcherPause&) = delete;
        WatcherPause& operator=(const WatcherPause&) = delete;

    private:
        SerialPortCore& m_port;
    };

    void openLocked();
    void closeLocked();
    void setLamp(Lamp lamp, bool lit);
    void startWatcher();
    void stopWatcher();
    void pauseWatcher();
    void resumeWatcher();
    void watch();

    mutable std::mutex m_mutex;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_discardNull{false};

    mutable std::mutex m_settingsMutex;
    SerialSettings m_settings;

    std::mutex m_watchMutex;
    std::condition_variable m_watchCv;
    std::thread m_watcher;
    bool m_watchStop = false;
    bool m_watchArmed = false;
    bool m_watchWaiting = false;
    // While reads follow each other closely, the event thread stays off the device, so that a read
    // neither wakes it nor waits for it: it waits again only once the port has been left alone for
    // kWatchQuiet. After each read the lamp shows what is queued all the same.
    const std::chrono::milliseconds m_watchQuiet = kWatchQuiet;
    bool m_watchHolding = false;
    std::chrono::steady_clock::time_point m_lastUse{};

    std::mutex m_lampMutex;
    LampListener m_listener;
    bool m_portLamp = false;
    bool m_bytesLamp = false;
};

} // namespace ketrel

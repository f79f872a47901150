#pragma once

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "sim/LineWire.h"
#include "sim/SimEcu.h"
#include "sim/SimFactory.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ketrel::sim
{

// The serial port wired to a simulated K-line adapter and ECU, in process and on the given clock:
// written bytes go out one byte time after another, the echo and the answers arrive at their line
// times. Bytes are handed to the model lazily, whenever an operation finds their time has passed.
// On a virtual clock a read waits by moving the clock, so the line's timing is exact. The lamp
// listener is called with the port's operation lock held: it may only marshal, not use the port.
class SimPort : public SerialPort
{
public:
    explicit SimPort(std::shared_ptr<AdapterLineEcu> ecu = std::make_shared<AdapterLineEcu>(),
                     ketrel::Clock& clock = realClock());
    ~SimPort() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    Bytes read(std::size_t count) override;
    std::size_t write(const Bytes& data) override;
    void purge() override;
    void setBreak(bool on) override;
    void setDiscardNull(bool on) override;
    bool discardNull() const override;
    void setSettings(const SerialSettings& settings) override;
    SerialSettings settings() const override;
    void setLampListener(LampListener listener) override;

    // The adapter pulled out and put back. The port stays open, as a descriptor of a device that
    // vanished does, and stays dead until closed, even once the adapter is back: a read in progress
    // and every read, write and purge fail with SerialIoError and a break does nothing. While the
    // adapter is out, open() fails with SerialOpenError. Any thread.
    void unplug();
    void plugIn();
    bool pluggedIn() const { return !m_unplugged; }

    AdapterLineEcu& ecu() { return *m_ecu; }
    ketrel::Clock& clock() { return m_clock; }
    std::shared_ptr<AdapterLineEcu> sharedEcu() const { return m_ecu; }

private:
    void advanceLocked(TimePoint now);
    void closeLocked();
    void lamp(Lamp which, bool lit);
    void updateWaitingLampLocked();
    void throwIfUnplugged(const char* operation) const;

    std::shared_ptr<AdapterLineEcu> m_ecu;
    ketrel::Clock& m_clock;

    // Held for a whole operation: the port's operations are serialised.
    std::mutex m_opMutex;
    LineWire m_wire;
    std::deque<TimedByte> m_rxReady;
    bool m_breakOn = false;
    bool m_waitingLamp = false;

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_discardNull{false};
    // Written under m_cancelMutex as well, so that a waiting read cannot miss the change and an open
    // cannot slip between the two.
    std::atomic<bool> m_unplugged{false};
    // The open descriptor outlived its device.
    std::atomic<bool> m_dead{false};

    // Lets close() cancel a read that waits while holding m_opMutex.
    std::mutex m_cancelMutex;
    std::condition_variable m_cancelCv;
    bool m_cancel = false;

    mutable std::mutex m_settingsMutex;
    SerialSettings m_settings;

    std::mutex m_listenerMutex;
    LampListener m_listener;
};

} // namespace ketrel::sim

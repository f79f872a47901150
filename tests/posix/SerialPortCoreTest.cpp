// The part both system ports share, over a scripted device: what reaches the device on a closed
// port, the event thread kept off the device while input is consumed, and close() ending a read that
// holds the port.
#include "platform/SerialPortCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ketrel;
using namespace std::chrono_literals;

namespace
{

class ScriptedPort final : public SerialPortCore
{
public:
    explicit ScriptedPort(std::chrono::milliseconds watchQuiet = kWatchQuiet) : SerialPortCore(watchQuiet) {}
    ~ScriptedPort() override { close(); }

    // Input arrives at the device; each read takes all of it.
    void arrive() { set(m_queued, true); }

    // From now on a read waits in the device until it is cancelled.
    void blockReads() { set(m_blockReads, true); }

    // Until the event thread waits on the device.
    bool waitUntilWatched()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 2s, [this] { return m_waiting; });
    }

    // What close() would do first: lets a blocked read end.
    void releaseRead() { cancelWaits(); }

    void waitUntilAReadBlocks()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_readBlocked; });
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // How often the event thread began a wait on the device.
    int waits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

    int usesDuringAWait()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_usesDuringAWait;
    }

private:
    void log(std::string call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    void openDevice(const SerialSettings& s) override { log("open " + s.port); }
    void closeDevice() override { log("close"); }
    void applySettings(const SerialSettings&) override { log("apply"); }

    Bytes readDevice(std::size_t count) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back("read");
        if (m_waiting)
            ++m_usesDuringAWait;
        if (m_blockReads) {
            m_readBlocked = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_cancelled; });
            throw SerialIoError("cancelled");
        }
        const bool had = m_queued;
        m_queued = false;
        return had ? Bytes(count, 0x55) : Bytes{};
    }
    std::size_t writeDevice(const Bytes& data) override
    {
        log("write");
        return data.size();
    }
    void purgeDevice() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("purge");
        if (m_waiting)
            ++m_usesDuringAWait;
        m_queued = false;
    }
    void setDeviceBreak(bool) override { log("break"); }

    bool inputQueued() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued;
    }

    InputWait waitForInput() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        ++m_waits;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_queued || m_woken; });
        m_waiting = false;
        return m_woken ? InputWait::Woken : InputWait::Arrived;
    }
    void wakeWatcher() override { set(m_woken, true); }
    void clearWake() override { set(m_woken, false); }
    void cancelWaits() override { set(m_cancelled, true); }
    void clearCancel() override { set(m_cancelled, false); }

    void set(bool& flag, bool value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        flag = value;
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    bool m_queued = false;
    bool m_woken = false;
    bool m_waiting = false;
    bool m_cancelled = false;
    bool m_blockReads = false;
    bool m_readBlocked = false;
    int m_usesDuringAWait = 0;
    int m_waits = 0;
};

class BytesLamp
{
public:
    SerialPort::LampListener listener()
    {
        return [this](Lamp lamp, bool lit) {
            if (lamp != Lamp::BytesWaiting)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lit = lit;
            ++m_changes;
            m_cv.notify_all();
        };
    }

    bool waitLit()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 2s, [this] { return m_lit; });
    }

    int changes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_lit = false;
    int m_changes = 0;
};

TEST(SerialPortCore, ClosedPortLeavesTheDeviceAlone)
{
    ScriptedPort port;
    SerialSettings s;
    s.port = "A";
    port.setSettings(s);
    EXPECT_EQ(port.read(1), Bytes{});
    EXPECT_EQ(port.write({1, 2}), 0u);
    port.purge();
    port.setBreak(true);
    s.baudRate = 9600;
    port.setSettings(s);
    EXPECT_EQ(port.settings(), s);
    EXPECT_TRUE(port.calls().empty());

    port.open();
    port.open();
    port.close();
    port.close();
    EXPECT_EQ(port.calls(), (std::vector<std::string>{"open A", "close"}));
}

// Were the event thread still waiting on the device, it would report input that a read or purge is
// taking, and light the lamp for bytes that are gone.
TEST(SerialPortCore, EventThreadNeverWaitsWhileInputIsConsumed)
{
    // Watching again at once after each use, so that every round meets a waiting event thread.
    ScriptedPort port(0ms);
    BytesLamp lamp;
    port.setLampListener(lamp.listener());
    port.open();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(port.waitUntilWatched()) << "watching again after the read of round " << i - 1;
        EXPECT_EQ(port.read(1), Bytes{}) << "nothing came yet";
        ASSERT_TRUE(port.waitUntilWatched());
        port.purge();
        ASSERT_TRUE(port.waitUntilWatched());
        port.arrive();
        ASSERT_TRUE(lamp.waitLit()) << "round " << i;
        EXPECT_EQ(port.read(2), (Bytes{0x55, 0x55}));
    }
    EXPECT_EQ(port.usesDuringAWait(), 0);
    EXPECT_EQ(lamp.changes(), 200) << "lit at each arrival, out after each read that emptied the queue";
}

// An exchange reads a byte at a time, a few milliseconds apart. Were the event thread to wait on the
// device between two reads, each read would wake it and wait for it: twice the thread switches of
// the read itself. It waits again once the port has been left alone, and the lamp still lights.
TEST(SerialPortCore, EventThreadStaysOffTheDeviceWhileReadsFollowClosely)
{
    ScriptedPort port;
    BytesLamp lamp;
    port.setLampListener(lamp.listener());
    port.open();
    ASSERT_TRUE(port.waitUntilWatched());
    const int before = port.waits();
    const auto start = std::chrono::steady_clock::now();
    int reads = 0;
    while (std::chrono::steady_clock::now() - start < 300ms) {
        EXPECT_EQ(port.read(1), Bytes{});
        ++reads;
        std::this_thread::sleep_for(2ms);
    }
    // Loaded two cores: a sleep of 2 ms can take more than the quiet time now and then.
    EXPECT_LE(port.waits() - before, 3) << "in " << reads << " reads";
    ASSERT_TRUE(port.waitUntilWatched()) << "watching again once left alone";
    port.arrive();
    EXPECT_TRUE(lamp.waitLit());
    EXPECT_EQ(port.usesDuringAWait(), 0);
}

TEST(SerialPortCore, CloseEndsAReadThatHoldsThePort)
{
    ScriptedPort port;
    port.open();
    port.blockReads();
    auto reader = std::async(std::launch::async, [&] { return port.read(1); });
    port.waitUntilAReadBlocks();
    auto closer = std::async(std::launch::async, [&] { port.close(); });
    if (closer.wait_for(2s) != std::future_status::ready) {
        port.releaseRead();
        FAIL() << "close() waited for the read's lock";
    }
    EXPECT_THROW(reader.get(), SerialIoError);
    EXPECT_FALSE(port.isOpen());
}

} // namespace

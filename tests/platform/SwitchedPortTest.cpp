/*
 * Checks a port that hands its work to a backend chosen by port name and replaces that backend
 * when the name changes. The factory in the fixture makes FakePort objects that write each open,
 * close and settings change to one shared log. Tests change the settings, then compare the log or
 * the lamp events to see which backend was used and in what order.
 */
#include "platform/SwitchedPort.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ketrel
{
namespace
{

// A backend that notes what was done to it and lights its lamps as a real one does.
class FakePort : public SerialPort
{
public:
    // The log belongs to the fixture, so entries survive when one backend is replaced by another.
    explicit FakePort(std::vector<std::string>& log) : m_log(log) {}

    void open() override
    {
        if (m_open)
            return;
        m_log.push_back("open " + m_settings.port + " " + std::to_string(m_settings.baudRate));
        // Set before the lamp call, so a listener that asks isOpen() already sees the new state;
        // close() keeps the same order.
        m_open = true;
        lamp(Lamp::PortOpen, true);
    }
    void close() override
    {
        if (!m_open)
            return;
        m_log.push_back("close " + m_settings.port);
        m_open = false;
        lamp(Lamp::PortOpen, false);
    }
    bool isOpen() const override { return m_open; }
    Bytes read(std::size_t) override { return {}; }
    // Claims to have written everything, so a result of 0 can only come from SwitchedPort.
    std::size_t write(const Bytes& data) override { return data.size(); }
    void purge() override {}
    void setBreak(bool) override {}
    void setDiscardNull(bool) override {}
    bool discardNull() const override { return false; }
    void setSettings(const SerialSettings& settings) override
    {
        m_settings = settings;
        // Reconfiguring an open port drops its input queue.
        if (m_open) {
            m_log.push_back("apply " + settings.port + " " + std::to_string(settings.baudRate));
            lamp(Lamp::BytesWaiting, false);
        }
    }
    SerialSettings settings() const override { return m_settings; }
    void setLampListener(LampListener listener) override { m_listener = std::move(listener); }

private:
    void lamp(Lamp which, bool lit)
    {
        if (m_listener)
            m_listener(which, lit);
    }

    std::vector<std::string>& m_log;
    SerialSettings m_settings;
    bool m_open = false;
    LampListener m_listener;
};

class SwitchedPortTest : public ::testing::Test
{
protected:
    // Declared before port and so destroyed after it: a backend may still write here while the
    // port is torn down.
    std::vector<std::string> log;
    // A null result stands for a name that no backend serves.
    SwitchedPort port{[this](const std::string& name) -> std::unique_ptr<SerialPort> {
        if (name == "NONE")
            return nullptr;
        return std::make_unique<FakePort>(log);
    }};

    void setPort(const std::string& name, int baud = 10400)
    {
        SerialSettings s = port.settings();
        s.port = name;
        s.baudRate = baud;
        port.setSettings(s);
    }
};

TEST_F(SwitchedPortTest, ANewNameOnAnOpenPortClosesItAndOpensTheNewOne)
{
    port.open();
    // The name stays COM1, so the open backend just gets the new rate; the change to SIM below
    // closes it and opens another.
    setPort("COM1", 9600);
    setPort("SIM", 10400);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(log, (std::vector<std::string>{"open COM1 10400", "apply COM1 9600", "close COM1",
                                             "open SIM 10400"}));
}

TEST_F(SwitchedPortTest, ANewNameOnAClosedPortWaitsForTheNextOpen)
{
    // On a closed port the new name is only remembered, so the log stays empty until open().
    setPort("SIM");
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(log.empty());
    port.open();
    EXPECT_EQ(log, (std::vector<std::string>{"open SIM 10400"}));
}

TEST_F(SwitchedPortTest, AnUnknownPortFailsToOpen)
{
    setPort("NONE");
    EXPECT_THROW(port.open(), SerialOpenError);
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.read(3).empty());
    EXPECT_EQ(port.write(Bytes{1, 2}), 0u);
}

TEST_F(SwitchedPortTest, LampsOfEveryBackendReachTheListenerWhichMayAskThePortBack)
{
    std::vector<std::string> lamps;
    // The listener calls back into the port, so a lock held during the callback and needed by
    // isOpen() would hang here.
    port.setLampListener([&](Lamp lamp, bool lit) {
        lamps.push_back(std::string(lamp == Lamp::PortOpen ? "open " : "waiting ") + (lit ? "on" : "off") +
                        (port.isOpen() ? " (open)" : " (closed)"));
    });
    port.open();
    port.open();
    setPort("SIM");
    port.close();
    // The second open() adds nothing. Moving to SIM gives the middle three events. "waiting off"
    // comes from SwitchedPort itself while the old port is still open: FakePort's close() leaves
    // that lamp alone, and a new name is not applied to the old backend.
    EXPECT_EQ(lamps, (std::vector<std::string>{"open on (open)", "waiting off (open)", "open off (closed)",
                                               "open on (open)", "open off (closed)"}));
}

} // namespace
} // namespace ketrel

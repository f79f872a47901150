#pragma once

#include "platform/SerialPort.h"

#include <memory>
#include <mutex>

namespace ketrel
{

// The port the window owns: picks its backend by the port name at open time (a device, or the
// simulated ECU), so that the setup dialog can switch between them.
class SwitchedPort : public SerialPort
{
public:
    using Factory = std::function<std::unique_ptr<SerialPort>(const std::string& portName)>;

    explicit SwitchedPort(Factory factory, SerialSettings initial = SerialSettings{});
    ~SwitchedPort() override;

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
    SerialTimeouts timeouts() const override;
    void setLampListener(LampListener listener) override;

    // The backend now in use, or null before the first open.
    std::shared_ptr<SerialPort> backend() const;

private:
    std::shared_ptr<SerialPort> backendFor(const std::string& name);

    Factory m_factory;
    mutable std::mutex m_mutex;
    SerialSettings m_settings;
    std::shared_ptr<SerialPort> m_backend;
    std::string m_backendName;
    struct ListenerBox {
        std::mutex mutex;
        LampListener listener;
    };
    std::shared_ptr<ListenerBox> m_listener;
};

} // namespace ketrel

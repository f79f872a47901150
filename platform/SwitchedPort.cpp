/*
 * Forwards serial port calls to a backend that a factory makes for the port name in the settings.
 * A backend is created when the port is opened, and it is replaced once the name differs. Until
 * then reads give no bytes and writes give 0. The mutex guards the settings, the backend and its
 * name; forwarded calls run on a copied shared_ptr after the lock is released, so a slow read does
 * not hold up close().
 */
#include "platform/SwitchedPort.h"

namespace ketrel
{

SwitchedPort::SwitchedPort(Factory factory, SerialSettings initial)
    : m_factory(std::move(factory)), m_settings(std::move(initial)),
      m_listener(std::make_shared<ListenerBox>())
{
}

SwitchedPort::~SwitchedPort()
{
    if (auto b = backend())
        b->close();
}

std::shared_ptr<SerialPort> SwitchedPort::backendFor(const std::string& name)
{
    std::shared_ptr<SerialPort> chosen;
    SerialSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second open under the same name reuses the backend. The members change only after the
        // factory has delivered, so a throw or a null result leaves the previous backend and name
        // in place.
        if (!m_backend || m_backendName != name) {
            std::shared_ptr<SerialPort> fresh(m_factory(name).release());
            if (!fresh)
                throw SerialOpenError("Unable to open com port (win error code: 2)\nNo such port: " + name,
                                      2);
            // The listener is shared so that a later setLampListener reaches every backend.
            std::weak_ptr<ListenerBox> weak = m_listener;
            // The capture is weak because backend() hands out shared pointers: a backend that
            // outlives this object finds the box gone and reports nothing.
            fresh->setLampListener([weak](Lamp lamp, bool lit) {
                if (auto box = weak.lock()) {
                    // Held while the listener runs, so setLampListener waits for a call in
                    // progress, and a listener must not call setLampListener itself.
                    std::lock_guard<std::mutex> held(box->mutex);
                    if (box->listener)
                        box->listener(lamp, lit);
                }
            });
            m_backend = std::move(fresh);
            m_backendName = name;
        }
        chosen = m_backend;
        settings = m_settings;
    }
    // Outside the lock: a backend may report a lamp change from here, and the listener may call us back.
    chosen->setSettings(settings);
    return chosen;
}

void SwitchedPort::open()
{
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied in a scope of its own because backendFor locks the same non-recursive mutex.
        name = m_settings.port;
    }
    auto b = backendFor(name);
    b->open();
}

void SwitchedPort::close()
{
    if (auto b = backend())
        b->close();
}

bool SwitchedPort::isOpen() const
{
    auto b = backend();
    return b && b->isOpen();
}

Bytes SwitchedPort::read(std::size_t count)
{
    auto b = backend();
    return b ? b->read(count) : Bytes{};
}

std::size_t SwitchedPort::write(const Bytes& data)
{
    auto b = backend();
    return b ? b->write(data) : 0;
}

void SwitchedPort::purge()
{
    if (auto b = backend())
        b->purge();
}

void SwitchedPort::setBreak(bool on)
{
    if (auto b = backend())
        b->setBreak(on);
}

void SwitchedPort::setDiscardNull(bool on)
{
    if (auto b = backend())
        b->setDiscardNull(on);
}

bool SwitchedPort::discardNull() const
{
    auto b = backend();
    return b && b->discardNull();
}

void SwitchedPort::setSettings(const SerialSettings& settings)
{
    std::shared_ptr<SerialPort> current;
    bool renamed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings = settings;
        current = m_backend;
        // Compared with the name the backend was made for, not with the previous settings. With no
        // backend yet, storing the settings is enough, since backendFor applies them at the next
        // open.
        renamed = m_backendName != settings.port;
    }
    if (!current)
        return;
    if (!renamed) {
        current->setSettings(settings);
        return;
    }
    // Read before close(), which would lose the answer. A port that was closed stays closed, and
    // its new backend is made at the next open. If open() throws, the old port is already closed
    // and the new settings stay stored.
    const bool wasOpen = current->isOpen();
    current->close();
    if (wasOpen)
        open();
}

SerialSettings SwitchedPort::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

SerialTimeouts SwitchedPort::timeouts() const
{
    auto b = backend();
    return b ? b->timeouts() : SerialTimeouts{};
}

void SwitchedPort::setLampListener(LampListener listener)
{
    std::lock_guard<std::mutex> lock(m_listener->mutex);
    m_listener->listener = std::move(listener);
}

std::shared_ptr<SerialPort> SwitchedPort::backend() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backend;
}

} // namespace ketrel

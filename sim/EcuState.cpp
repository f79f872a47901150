/*
 * Puts one mutex around the ECU's data, so that the serving thread and outside callers can use it
 * together. Apart from knowsSignal, which reads only a constant table, the methods take the lock
 * and work on m_data or pass the call to it. Getters return copies, so nothing that refers into
 * the data outlives the lock.
 */
#include "sim/EcuState.h"

namespace ketrel::sim
{

// The lock is held for the whole handler, so one request sees and changes a consistent state. The
// mutex is not recursive: a handler must use the data it is given and not call back into EcuState.
services::Answer EcuState::serve(services::Handler handler, const Bytes& request, TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return handler(request, at, m_data);
}

// Reports stored definitions only. Before one is stored, 0xF0 gives nullopt here although
// recordData answers from the factory layout.
std::optional<std::vector<DefinedItem>> EcuState::definition(std::uint8_t localId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_data.definitions.find(localId);
    if (it == m_data.definitions.end())
        return std::nullopt;
    return it->second;
}

Bytes EcuState::recordData(std::uint8_t localId, TimePoint at) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.recordData(localId, at);
}

// True only for signals of the engine model; holding a raw value for another identifier does not
// make it known.
bool EcuState::knowsSignal(std::uint16_t commonId) const
{
    return encodingOf(commonId) != nullptr;
}

std::uint16_t EcuState::signalRaw(std::uint16_t commonId, TimePoint at) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.signalRaw(commonId, at);
}

void EcuState::setSignal(std::uint16_t commonId, double value)
{
    // Without an encoding the value cannot be turned into raw form, so an unknown identifier is
    // ignored. A coolant value of 90 is held as 130, and one of 300 is capped at 255.
    const Encoding* e = encodingOf(commonId);
    if (!e)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.held[commonId] = encode(*e, value);
}

// Accepts any identifier and any value unchecked. For a one-byte signal a record carries only the
// low byte.
void EcuState::setSignalRaw(std::uint16_t commonId, std::uint16_t raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.held[commonId] = raw;
}

// The signal goes back to the model, or to its adjustment if one is active. Releasing a signal
// that is not held does nothing.
void EcuState::releaseSignal(std::uint16_t commonId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.held.erase(commonId);
}

void EcuState::releaseAllSignals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.held.clear();
}

std::vector<TroubleCode> EcuState::troubleCodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.codes;
}

// The list also drives the fault bits and, when not empty, the lamp bit of the engine model.
void EcuState::setTroubleCodes(std::vector<TroubleCode> codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.codes = std::move(codes);
}

std::optional<Bytes> EcuState::identification(std::uint8_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_data.identification.find(id);
    if (it == m_data.identification.end())
        return std::nullopt;
    return it->second;
}

void EcuState::setIdentification(std::uint8_t id, Bytes text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.identification[id] = std::move(text);
}

std::uint32_t EcuState::partNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.partNumber;
}

void EcuState::setPartNumber(std::uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.partNumber = number;
}

Bytes EcuState::romChecksum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.romChecksum;
}

void EcuState::setRomChecksum(Bytes checksum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.romChecksum = std::move(checksum);
}

void EcuState::setChecksumInTwoFrames(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.checksumInTwoFrames = on;
}

ActuatorState EcuState::actuator(std::uint8_t id, int injector) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.actuator(id, injector);
}

// An empty result means not held, which differs from being held at 0.
std::optional<std::uint8_t> EcuState::adjustment(std::uint8_t code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_data.adjustments.find(code);
    if (it == m_data.adjustments.end())
        return std::nullopt;
    return it->second;
}

LearnedValues EcuState::learned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.learned;
}

void EcuState::setLearned(const LearnedValues& values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.learned = values;
}

int EcuState::restarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.restarts;
}

} // namespace ketrel::sim

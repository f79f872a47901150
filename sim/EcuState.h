#pragma once

#include "platform/Bytes.h"
#include "sim/EcuData.h"
#include "sim/EngineModel.h"
#include "sim/SimTiming.h"
#include "sim/services/Service.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ketrel::sim
{

// What the simulated ECU holds, behind a lock of its own: record definitions and the records built
// from the engine model's signals, trouble codes, identification, resets, actuators. The services
// (sim/services/) answer from it under that lock; it never calls out, so they may run under the
// line model's lock.
class EcuState
{
public:
    // Runs one of the services on the held data.
    services::Answer serve(services::Handler handler, const Bytes& request, TimePoint at);

    // Record definitions. Without a stored one, 0xF0 and 0xF1 have the ECU's factory layout.
    std::optional<std::vector<DefinedItem>> definition(std::uint8_t localId) const;
    Bytes recordData(std::uint8_t localId, TimePoint at) const;

    // Signals by common identifier, encoded as the value table decodes them. A set value holds until
    // released; unknown identifiers read as zero bytes.
    bool knowsSignal(std::uint16_t commonId) const;
    std::uint16_t signalRaw(std::uint16_t commonId, TimePoint at) const;
    void setSignal(std::uint16_t commonId, double value);
    void setSignalRaw(std::uint16_t commonId, std::uint16_t raw);
    void releaseSignal(std::uint16_t commonId);
    void releaseAllSignals();

    std::vector<TroubleCode> troubleCodes() const;
    void setTroubleCodes(std::vector<TroubleCode> codes);

    // Text records under the identifiers 0x90..0x99, without the closing zero byte.
    std::optional<Bytes> identification(std::uint8_t id) const;
    void setIdentification(std::uint8_t id, Bytes text);
    std::uint32_t partNumber() const;
    void setPartNumber(std::uint32_t number);
    Bytes romChecksum() const;
    void setRomChecksum(Bytes checksum);
    // The answer to 0x09 0x06 then comes as a stray frame of another service first, the wanted
    // frame after it, as some units do.
    void setChecksumInTwoFrames(bool on);

    ActuatorState actuator(std::uint8_t id, int injector = -1) const;
    // The value byte an adjustable actuator is held at, if it is held.
    std::optional<std::uint8_t> adjustment(std::uint8_t code) const;

    LearnedValues learned() const;
    void setLearned(const LearnedValues& values);
    int restarts() const;

private:
    mutable std::mutex m_mutex;
    EcuData m_data;
};

} // namespace ketrel::sim

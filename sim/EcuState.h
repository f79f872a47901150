#pragma once

#include "platform/Bytes.h"
#include "sim/EngineModel.h"
#include "sim/SimTiming.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ketrel::sim
{

// Negative response codes the simulated ECU gives.
inline constexpr std::uint8_t kInvalidFormat = 0x12;
inline constexpr std::uint8_t kRequestOutOfRange = 0x31;

// One item of a dynamically defined record, as a definition by common identifier names it.
struct DefinedItem {
    std::uint8_t position = 1; // in the record's data, from 1
    std::uint8_t size = 1;     // bytes
    std::uint16_t commonId = 0;
    std::uint8_t sourcePosition = 1; // first byte taken from the source item, from 1
    bool operator==(const DefinedItem& o) const
    {
        return position == o.position && size == o.size && commonId == o.commonId &&
               sourcePosition == o.sourcePosition;
    }
};

// What the simulated ECU holds and how it answers the diagnostic services beyond the session
// services: record definitions and the records built from the engine model's signals, trouble
// codes, identification, resets, actuators. Thread-safe through a lock of its own; it never
// calls out, so service handlers may use it under the line model's lock.
class EcuState
{
public:
    struct Answer {
        std::optional<Bytes> reply; // nothing: no answer
        std::vector<Bytes> followUps;
        bool sessionEnds = false;
    };

    // The services answer() handles.
    static const std::vector<std::uint8_t>& serviceIds();

    EcuState();

    Answer answer(const Bytes& request, TimePoint at);

    // Record definitions. Without a stored one, 0xF0 and 0xF1 have the ECU's factory layout.
    std::optional<std::vector<DefinedItem>> definition(std::uint8_t localId) const;
    static const std::vector<DefinedItem>& factoryLayout(std::uint8_t localId);
    Bytes recordData(std::uint8_t localId, TimePoint at) const;

    // Signals by common identifier, encoded as the value table decodes them. A set value holds until
    // released; unknown identifiers read as zero bytes.
    bool knowsSignal(std::uint16_t commonId) const;
    std::uint16_t signalRaw(std::uint16_t commonId, TimePoint at) const;
    void setSignal(std::uint16_t commonId, double value);
    void setSignalRaw(std::uint16_t commonId, std::uint16_t raw);
    void releaseSignal(std::uint16_t commonId);
    void releaseAllSignals();

    static std::vector<TroubleCode> defaultTroubleCodes();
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
    static LearnedValues factoryLearned();
    int restarts() const;

private:
    struct Held {
        std::uint16_t raw;
    };

    Answer defineRecordLocked(const Bytes& request);
    Answer readRecordLocked(const Bytes& request, TimePoint at);
    Answer readTroubleCodesLocked(const Bytes& request);
    Answer clearTroubleCodesLocked(const Bytes& request);
    Answer readIdentificationLocked(const Bytes& request);
    Answer writeIdentificationLocked(const Bytes& request);
    Answer vehicleInformationLocked(const Bytes& request);
    Answer resetLocked(const Bytes& request);
    Answer ioControlLocked(const Bytes& request);

    Bytes recordDataLocked(std::uint8_t localId, TimePoint at) const;
    std::uint16_t signalRawLocked(std::uint16_t commonId, TimePoint at) const;
    double secondsLocked(TimePoint at) const;
    void restartLocked();

    mutable std::mutex m_mutex;
    // The engine started when the model first looked at its signals.
    mutable std::optional<TimePoint> m_engineStart;
    std::map<std::uint8_t, std::vector<DefinedItem>> m_definitions;
    std::map<std::uint16_t, Held> m_held;
    std::vector<TroubleCode> m_codes;
    std::map<std::uint8_t, Bytes> m_identification;
    std::uint32_t m_partNumber;
    Bytes m_romChecksum;
    bool m_checksumInTwoFrames = false;
    std::map<std::uint16_t, ActuatorState> m_actuators; // id << 8 | injector index
    std::map<std::uint8_t, std::uint8_t> m_adjustments;
    LearnedValues m_learned;
    int m_restarts = 0;
};

} // namespace ketrel::sim

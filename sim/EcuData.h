#pragma once

#include "platform/Bytes.h"
#include "sim/EngineModel.h"
#include "sim/SimTiming.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ketrel::sim
{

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

// An adjustable actuator and the signal the record carries for it: the value byte it is sent is
// the byte the record then holds.
struct Adjustable {
    std::uint8_t code;
    std::uint16_t commonId;
};
const Adjustable* adjustableOf(std::uint8_t code);

// Without a stored definition, 0xF0 and 0xF1 have the ECU's factory layout; other records none.
const std::vector<DefinedItem>& factoryLayout(std::uint8_t localId);

std::vector<TroubleCode> defaultTroubleCodes();
LearnedValues factoryLearned();

// What the simulated ECU holds, without a lock: EcuState guards it, and the services read and
// change it under that lock.
struct EcuData {
    EcuData();

    // Signals by common identifier, encoded as the value table decodes them; an adjustment or a
    // held value wins over the engine model, unknown identifiers read as zero.
    std::uint16_t signalRaw(std::uint16_t commonId, TimePoint at) const;
    Bytes recordData(std::uint8_t localId, TimePoint at) const;

    // `injector` is the injector's index, -1 for the other actuators.
    ActuatorState actuator(std::uint8_t id, int injector) const;
    void setActuator(std::uint8_t id, int injector, ActuatorState state);

    // Definitions and output control live in the ECU's RAM; a restart loses them.
    void restart();

    // The engine started when the model first looked at its signals.
    mutable std::optional<TimePoint> engineStart;
    std::map<std::uint8_t, std::vector<DefinedItem>> definitions;
    std::map<std::uint16_t, std::uint16_t> held; // raw values set from outside, until released
    std::vector<TroubleCode> codes;
    // Text records under the identifiers 0x90..0x99, without the closing zero byte.
    std::map<std::uint8_t, Bytes> identification;
    std::uint32_t partNumber;
    Bytes romChecksum;
    // The answer to 0x09 0x06 then comes as a stray frame of another service first, the wanted
    // frame after it, as some units do.
    bool checksumInTwoFrames = false;
    std::map<std::uint16_t, ActuatorState> actuators; // id << 8 | injector index
    std::map<std::uint8_t, std::uint8_t> adjustments; // the value byte each adjustable is held at
    LearnedValues learned;
    int restarts = 0;

private:
    double seconds(TimePoint at) const;
};

} // namespace ketrel::sim

#pragma once

#include "platform/Bytes.h"
#include "sim/EcuData.h"
#include "sim/SimTiming.h"

#include <cstdint>
#include <optional>
#include <vector>

// The services the simulated ECU answers, one file each, and the one table that names them.
namespace ketrel::sim::services
{

struct Answer {
    std::optional<Bytes> reply; // nothing: no answer
    // Further frames after the answer, each P2 after the previous one ended.
    std::vector<Bytes> followUps;
    bool sessionEnds = false;
};

// Runs under EcuState's lock, with the request's service identifier first and its end `at`.
using Handler = Answer (*)(const Bytes& request, TimePoint at, EcuData& ecu);

struct Entry {
    std::uint8_t service;
    Handler handler;
};

// Every service the unit answers; a service in no row is not supported.
const std::vector<Entry>& table();

Answer positive(Bytes data);
Answer negative(std::uint8_t service, std::uint8_t code);

Answer startCommunication(const Bytes& request, TimePoint at, EcuData& ecu);
Answer stopCommunication(const Bytes& request, TimePoint at, EcuData& ecu);
Answer testerPresent(const Bytes& request, TimePoint at, EcuData& ecu);
Answer dynamicallyDefineLocalIdentifier(const Bytes& request, TimePoint at, EcuData& ecu);
Answer readDataByLocalIdentifier(const Bytes& request, TimePoint at, EcuData& ecu);
// Both forms: 0x18 with three-byte records, 0x19 with four.
Answer readDtc(const Bytes& request, TimePoint at, EcuData& ecu);
Answer clearDiagnosticInformation(const Bytes& request, TimePoint at, EcuData& ecu);
Answer readEcuIdentification(const Bytes& request, TimePoint at, EcuData& ecu);
Answer writeDataByLocalIdentifier(const Bytes& request, TimePoint at, EcuData& ecu);
Answer requestVehicleInformation(const Bytes& request, TimePoint at, EcuData& ecu);
Answer ecuReset(const Bytes& request, TimePoint at, EcuData& ecu);
Answer ioControlByLocalIdentifier(const Bytes& request, TimePoint at, EcuData& ecu);

} // namespace ketrel::sim::services

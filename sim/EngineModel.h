#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ketrel::sim
{

// Common identifiers of the engine's signals, named after the entries of the parameter file.
namespace signal
{
inline constexpr std::uint16_t kCoolantTemperature = 0x000B;
inline constexpr std::uint16_t kThrottle = 0x000D;
inline constexpr std::uint16_t kIgnitionAdvance = 0x000E;
inline constexpr std::uint16_t kIntakeAirTemperature = 0x000F;
inline constexpr std::uint16_t kBatteryVoltage = 0x0011;
inline constexpr std::uint16_t kEngineSpeed = 0x11AC;
inline constexpr std::uint16_t kEngineLoad = 0x0004;
inline constexpr std::uint16_t kLambdaVoltage = 0x1192;
inline constexpr std::uint16_t kInjectionTime = 0x000C;
inline constexpr std::uint16_t kAirflow = 0x12E3;
inline constexpr std::uint16_t kVehicleSpeed = 0x1141;
inline constexpr std::uint16_t kIdleSpeedTarget = 0x1143;
inline constexpr std::uint16_t kInjectionCorrection = 0x1145;
inline constexpr std::uint16_t kKnockRetard = 0x1146;
inline constexpr std::uint16_t kThrottleSensorVoltage = 0x0007;
inline constexpr std::uint16_t kCoolantSensorVoltage = 0x114E;
inline constexpr std::uint16_t kAirflowSensorVoltage = 0x1155;
inline constexpr std::uint16_t kCylinderCharge = 0x1101;
inline constexpr std::uint16_t kFuelConsumption = 0x1170;
inline constexpr std::uint16_t kAtmosphericPressure = 0x114B;
inline constexpr std::uint16_t kKnockSensorSignal = 0x1172;
inline constexpr std::uint16_t kCanisterPurge = 0x1190;
inline constexpr std::uint16_t kExhaustRecirculation = 0x0005;
inline constexpr std::uint16_t kIdleAirControl = 0x0006;
inline constexpr std::uint16_t kEngineBits = 0x119D;
inline constexpr std::uint16_t kRelayBits = 0x119E;
inline constexpr std::uint16_t kFaultBits = 0x115E;
inline constexpr std::uint16_t kBaseCylinderCharge = 0x11A1;
inline constexpr std::uint16_t kFuelPerDistance = 0x11A6;
inline constexpr std::uint16_t kBaseInjectionTime = 0x1193;
inline constexpr std::uint16_t kLambdaCorrection = 0x1176;
inline constexpr std::uint16_t kIdleAirControlTarget = 0x1100;
inline constexpr std::uint16_t kCoolantAtStart = 0x1104;
inline constexpr std::uint16_t kLambda2Voltage = 0x1102;
inline constexpr std::uint16_t kBaseIgnitionAdvance = 0x1103;
inline constexpr std::uint16_t kIdleIgnitionCorrection = 0x11A0;
inline constexpr std::uint16_t kCanisterPurgeDuty = 0x1616;
inline constexpr std::uint16_t kIdleAdaptation = 0x116F;
inline constexpr std::uint16_t kCatalystTemperature = 0x12E2;
inline constexpr std::uint16_t kAirFuelTarget = 0x1144;
inline constexpr std::uint16_t kStateBits = 0x1200;
inline constexpr std::uint16_t kMisfires1 = 0x1201;
inline constexpr std::uint16_t kMisfires2 = 0x1202;
inline constexpr std::uint16_t kMisfires3 = 0x1203;
inline constexpr std::uint16_t kMisfires4 = 0x1204;
inline constexpr std::uint16_t kRoughRunning = 0x11A3;
inline constexpr std::uint16_t kWarmUpCycles = 0x12ED;
inline constexpr std::uint16_t kDistanceWithMil = 0x121A;
inline constexpr std::uint16_t kStartAttempts = 0x119B;
inline constexpr std::uint16_t kTimeSinceStart = 0x11BB;
inline constexpr std::uint16_t kAdditiveCorrection = 0x1171;
inline constexpr std::uint16_t kMultiplicativeCorrection = 0x11C1;
inline constexpr std::uint16_t kVoltageAtStart = 0x11BD;
} // namespace signal

// Output codes of the actuators the engine model reacts to.
namespace actuator
{
inline constexpr std::uint8_t kMilLamp = 0x10;
inline constexpr std::uint8_t kFuelPump = 0x12;
inline constexpr std::uint8_t kFanLow = 0x13;
inline constexpr std::uint8_t kFanHigh = 0x14;
inline constexpr std::uint8_t kAirConditioning = 0x15;
inline constexpr std::uint8_t kCanisterValve = 0x31;
inline constexpr std::uint8_t kLambdaOperation = 0x37;
} // namespace actuator

struct TroubleCode {
    std::uint16_t code = 0; // P0102 is 0x0102
    std::uint8_t status = 0;
    std::uint8_t occurrences = 1; // the fourth byte of the long record form
    bool operator==(const TroubleCode& o) const
    {
        return code == o.code && status == o.status && occurrences == o.occurrences;
    }
};

// Values the ECU learns while it runs; a reset of adaptations gives back the defaults.
struct LearnedValues {
    double idleAdaptation = 1.0;
    double additiveCorrection = 0.0; // ms
    double multiplicativeCorrection = 1.0;
    bool crankshaftAdapted = false;
    bool operator==(const LearnedValues& o) const
    {
        return idleAdaptation == o.idleAdaptation && additiveCorrection == o.additiveCorrection &&
               multiplicativeCorrection == o.multiplicativeCorrection &&
               crankshaftAdapted == o.crankshaftAdapted;
    }
};

enum class ActuatorState { EcuControl, On, Off };

// How a physical value becomes the signal's bytes, as the parameter file's scales decode them:
// raw = round(x * scale + offset), clamped to the signal's size.
struct Encoding {
    std::uint16_t commonId;
    int size;
    double scale;
    double offset;
};
const Encoding* encodingOf(std::uint16_t commonId);
std::uint16_t encode(const Encoding& e, double value);

// What the signals depend on besides time.
struct EngineInputs {
    const LearnedValues& learned;
    const std::vector<TroubleCode>& codes;
    // The state a switched actuator is held in by the tester.
    std::function<ActuatorState(std::uint8_t actuator)> held;
};

// The engine: an idling engine that warms up, with a short rev every 20 s and a switching lambda
// sensor. The physical value of a signal `seconds` after the engine started; 0 for unknown ones.
double engineValue(std::uint16_t commonId, double seconds, const EngineInputs& in);

} // namespace ketrel::sim

#include "sim/EngineModel.h"

#include <algorithm>
#include <cmath>

namespace ketrel::sim
{

namespace
{

constexpr Encoding kEncodings[] = {
    // record 0xF0
    {signal::kCoolantTemperature, 1, 1, 40},
    {signal::kThrottle, 1, 2.55, 0},
    {signal::kIgnitionAdvance, 1, 5, 0},
    {signal::kIntakeAirTemperature, 1, 1, 40},
    {signal::kBatteryVoltage, 1, 10, 0},
    {signal::kEngineSpeed, 2, 8, 0},
    {signal::kEngineLoad, 1, 2.55, 0},
    {signal::kLambdaVoltage, 1, 200, 0},
    {signal::kInjectionTime, 2, 256, 0},
    {signal::kAirflow, 2, 10, 0},
    {signal::kVehicleSpeed, 1, 1, 0},
    {signal::kIdleSpeedTarget, 1, 0.1, 0},
    {signal::kInjectionCorrection, 1, 128, 0},
    {signal::kKnockRetard, 1, 5, 0},
    {signal::kThrottleSensorVoltage, 1, 51, 0},
    {signal::kCoolantSensorVoltage, 1, 51, 0},
    {signal::kAirflowSensorVoltage, 1, 51, 0},
    {signal::kCylinderCharge, 1, 0.25, 0},
    {signal::kFuelConsumption, 1, 10, 0},
    {signal::kAtmosphericPressure, 1, 1, 0},
    {signal::kKnockSensorSignal, 1, 51, 0},
    {signal::kCanisterPurge, 1, 2.55, 0},
    {signal::kExhaustRecirculation, 1, 2.55, 0},
    {signal::kIdleAirControl, 1, 1, 0},
    {signal::kEngineBits, 1, 1, 0},
    {signal::kRelayBits, 1, 1, 0},
    // record 0xF1
    {signal::kFaultBits, 1, 1, 0},
    {signal::kBaseCylinderCharge, 2, 64, 0},
    {signal::kFuelPerDistance, 1, 10, 0},
    {signal::kBaseInjectionTime, 2, 256, 0},
    {signal::kLambdaCorrection, 1, 128, 0},
    {signal::kIdleAirControlTarget, 1, 1, 0},
    {signal::kCoolantAtStart, 1, 1, 40},
    {signal::kLambda2Voltage, 1, 200, 0},
    {signal::kBaseIgnitionAdvance, 1, 5, 0},
    {signal::kIdleIgnitionCorrection, 1, 10, 128},
    {signal::kCanisterPurgeDuty, 1, 2.55, 0},
    {signal::kIdleAdaptation, 1, 128, 0},
    {signal::kCatalystTemperature, 1, 0.25, 0},
    {signal::kAirFuelTarget, 1, 10, 0},
    {signal::kStateBits, 1, 1, 0},
    {signal::kMisfires1, 2, 1, 0},
    {signal::kMisfires2, 2, 1, 0},
    {signal::kMisfires3, 2, 1, 0},
    {signal::kMisfires4, 2, 1, 0},
    {signal::kRoughRunning, 1, 1, 0},
    {signal::kWarmUpCycles, 1, 1, 0},
    {signal::kDistanceWithMil, 2, 1, 0},
    {signal::kStartAttempts, 1, 1, 0},
    {signal::kTimeSinceStart, 2, 1, 0},
    {signal::kAdditiveCorrection, 1, 100, 128},
    {signal::kMultiplicativeCorrection, 2, 32768, 0},
    {signal::kVoltageAtStart, 1, 10, 0},
};

// Fault bits of the second record, lit by the stored codes of their circuit.
struct FaultBit {
    std::uint16_t first, last;
    int bit;
};
constexpr FaultBit kFaultBits[] = {
    {0x0130, 0x0141, 0}, {0x0325, 0x0334, 1}, {0x0115, 0x0119, 2}, {0x0120, 0x0124, 3},
    {0x0100, 0x0104, 4}, {0x0500, 0x0503, 5}, {0x0200, 0x0204, 6}, {0x0300, 0x0304, 7},
};

constexpr double kPi = 3.14159265358979323846;

} // namespace

const Encoding* encodingOf(std::uint16_t commonId)
{
    for (const Encoding& e : kEncodings)
        if (e.commonId == commonId)
            return &e;
    return nullptr;
}

std::uint16_t encode(const Encoding& e, double value)
{
    const double maxRaw = e.size == 2 ? 65535.0 : 255.0;
    const double raw = std::round(value * e.scale + e.offset);
    return static_cast<std::uint16_t>(std::clamp(raw, 0.0, maxRaw));
}

double engineValue(std::uint16_t commonId, double t, const EngineInputs& in)
{
    const double cycle = std::fmod(t, 20.0);
    const double rev = cycle >= 14.0 ? std::sin(kPi * (cycle - 14.0) / 6.0) : 0.0;
    const double warm = 1.0 - std::exp(-t / 240.0);
    const double coolant = 20.0 + 70.0 * warm;
    const double idleSpeed = 1100.0 - 250.0 * warm;
    const bool closedLoop = t > 30.0;
    const double lambdaWave = std::sin(2.0 * kPi * t / 1.5);
    const double airflow = 9.5 + 35.0 * rev;
    const double throttle = 18.0 * rev;
    const double purge = warm > 0.5 ? 20.0 : 0.0;
    const auto& held = in.held;
    auto bit = [&](int n, bool own, std::uint8_t heldBy = 0) {
        bool on = own;
        if (heldBy) {
            const ActuatorState s = held(heldBy);
            if (s != ActuatorState::EcuControl)
                on = s == ActuatorState::On;
        }
        return on ? double(1 << n) : 0.0;
    };

    switch (commonId) {
    case signal::kCoolantTemperature:
        return coolant;
    case signal::kThrottle:
        return throttle;
    case signal::kIgnitionAdvance:
        return 12.0 + 16.0 * rev;
    case signal::kIntakeAirTemperature:
        return 22.0;
    case signal::kBatteryVoltage:
        return 14.1 + 0.1 * std::sin(t / 3.0);
    case signal::kEngineSpeed:
        return idleSpeed + 15.0 * std::sin(2.0 * kPi * t / 1.3) + 1700.0 * rev;
    case signal::kEngineLoad:
        return 18.0 + 30.0 * rev;
    case signal::kLambdaVoltage:
        return closedLoop ? 0.45 + 0.35 * lambdaWave : 0.45;
    case signal::kInjectionTime:
        return (2.8 + 2.7 * rev) * in.learned.multiplicativeCorrection;
    case signal::kAirflow:
        return airflow;
    case signal::kVehicleSpeed:
        return 0.0;
    case signal::kIdleSpeedTarget:
        return idleSpeed;
    case signal::kInjectionCorrection:
        return closedLoop ? 1.0 - 0.04 * lambdaWave : 1.0;
    case signal::kKnockRetard:
        return 0.0;
    case signal::kThrottleSensorVoltage:
        return 0.5 + 0.04 * throttle;
    case signal::kCoolantSensorVoltage:
        return 3.6 - 0.03 * coolant;
    case signal::kAirflowSensorVoltage:
        return 1.0 + 0.03 * airflow;
    case signal::kCylinderCharge:
        return 80.0 + 120.0 * rev;
    case signal::kFuelConsumption:
        return 0.8 + 3.0 * rev;
    case signal::kAtmosphericPressure:
        return 101.0;
    case signal::kKnockSensorSignal:
        return 0.3;
    case signal::kCanisterPurge:
        return purge;
    case signal::kExhaustRecirculation:
        return 0.0;
    case signal::kIdleAirControl:
        return 40.0 - 10.0 * warm;
    case signal::kEngineBits:
        return bit(0, true) + bit(1, rev == 0.0) + bit(2, rev > 0.7) +
               bit(4, closedLoop, actuator::kLambdaOperation) +
               bit(6, purge > 0.0, actuator::kCanisterValve) + bit(7, !in.codes.empty(), actuator::kMilLamp);
    case signal::kRelayBits: {
        const ActuatorState low = held(actuator::kFanLow), high = held(actuator::kFanHigh);
        bool fan = coolant > 88.0;
        if (low != ActuatorState::EcuControl || high != ActuatorState::EcuControl)
            fan = low == ActuatorState::On || high == ActuatorState::On;
        return bit(0, true, actuator::kFuelPump) + bit(1, fan) + bit(3, false, actuator::kAirConditioning) +
               bit(4, true) + bit(5, true) + bit(6, true);
    }
    case signal::kFaultBits: {
        double bits = 0.0;
        for (const FaultBit& f : kFaultBits) {
            const bool lit = std::any_of(in.codes.begin(), in.codes.end(), [&](const TroubleCode& c) {
                return c.code >= f.first && c.code <= f.last;
            });
            bits += bit(f.bit, lit);
        }
        return bits;
    }
    case signal::kBaseCylinderCharge:
        return 78.0 + 110.0 * rev;
    case signal::kFuelPerDistance:
        return 0.0;
    case signal::kBaseInjectionTime:
        return 2.6 + 2.5 * rev;
    case signal::kLambdaCorrection:
        return closedLoop ? 1.0 + 0.03 * lambdaWave : 1.0;
    case signal::kIdleAirControlTarget:
        return 40.0 - 10.0 * warm;
    case signal::kCoolantAtStart:
        return 20.0;
    case signal::kLambda2Voltage:
        return 0.65;
    case signal::kBaseIgnitionAdvance:
        return 10.0;
    case signal::kIdleIgnitionCorrection:
        return 1.5;
    case signal::kCanisterPurgeDuty:
        return purge;
    case signal::kIdleAdaptation:
        return in.learned.idleAdaptation;
    case signal::kCatalystTemperature:
        return 300.0 + 350.0 * warm;
    case signal::kAirFuelTarget:
        return 14.7;
    case signal::kStateBits:
        return bit(0, warm > 0.9) + bit(1, closedLoop) + bit(2, coolant < 70.0) +
               bit(5, 300.0 + 350.0 * warm < 400.0) + bit(6, rev > 0.0 && rev < 0.5);
    case signal::kMisfires1:
        return 0.0;
    case signal::kMisfires2:
        return 0.0;
    case signal::kMisfires3:
        return 3.0;
    case signal::kMisfires4:
        return 0.0;
    case signal::kRoughRunning:
        return 4.0;
    case signal::kWarmUpCycles:
        return 12.0;
    case signal::kDistanceWithMil:
        return 153.0;
    case signal::kStartAttempts:
        return 1.0;
    case signal::kTimeSinceStart:
        return std::floor(t);
    case signal::kAdditiveCorrection:
        return in.learned.additiveCorrection;
    case signal::kMultiplicativeCorrection:
        return in.learned.multiplicativeCorrection;
    case signal::kVoltageAtStart:
        return 12.4;
    default:
        return 0.0;
    }
}

} // namespace ketrel::sim

/*
 * Computes the simulated engine's signals as formulas over the seconds since start, the learned
 * values, the trouble codes and the actuators a tester holds. A lookup by common identifier finds
 * the signal's row in one table; engineValue builds a Moment and runs the row's formula on it, and
 * encode turns the physical value into the raw number sent. No state is kept between calls, so the
 * same time and inputs give the same value.
 */
#include "sim/EngineModel.h"

#include <algorithm>
#include <cmath>

namespace ketrel::sim
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Fault bits of the second record, lit by the stored codes of their circuit.
struct FaultBit {
    // Both ends belong to the range.
    std::uint16_t first, last;
    int bit;
};
constexpr FaultBit kFaultBits[] = {
    {0x0130, 0x0141, 0}, {0x0325, 0x0334, 1}, {0x0115, 0x0119, 2}, {0x0120, 0x0124, 3},
    {0x0100, 0x0104, 4}, {0x0500, 0x0503, 5}, {0x0200, 0x0204, 6}, {0x0300, 0x0304, 7},
};

// A short rev in the last 6 s of every 20 s cycle, 0 between.
double revAt(double t)
{
    // At 14 s into the cycle the value is 0, at 15 s it is 0.5, at 17 s it peaks at 1, and it is
    // back at 0 when the next cycle starts.
    const double cycle = std::fmod(t, 20.0);
    return cycle >= 14.0 ? std::sin(kPi * (cycle - 14.0) / 6.0) : 0.0;
}

// The engine at one moment: what several signals share.
struct Moment {
    // Members are initialised in the order they are declared, and later ones use earlier ones, so
    // warm must stay above coolant, idleSpeed and purge, and rev above airflow and throttle. At t
    // = 0 coolant is 20 and idle speed 1100; at t = 240 warm is about 0.63, which gives about 64
    // and 942. Purge opens when warm passes 0.5, after about 166 s.
    Moment(double seconds, const EngineInputs& inputs)
        : t(seconds), rev(revAt(t)), warm(1.0 - std::exp(-t / 240.0)), coolant(20.0 + 70.0 * warm),
          idleSpeed(1100.0 - 250.0 * warm), closedLoop(t > 30.0), lambdaWave(std::sin(2.0 * kPi * t / 1.5)),
          airflow(9.5 + 35.0 * rev), throttle(18.0 * rev), purge(warm > 0.5 ? 20.0 : 0.0), in(inputs)
    {
    }

    // Bit n of a bit signal: the engine's own state, unless the tester holds the actuator behind it.
    double bit(int n, bool own, std::uint8_t heldBy = 0) const
    {
        bool on = own;
        // A heldBy of 0 means that no actuator stands behind the bit. Otherwise On sets it,
        // EcuControl keeps the engine's own state, and any other state clears it.
        if (heldBy) {
            const ActuatorState s = in.held(heldBy);
            if (s != ActuatorState::EcuControl)
                on = s == ActuatorState::On;
        }
        // Returned as a double so that bits can be added up into a signal value; each position may
        // therefore appear only once in a sum.
        return on ? double(1 << n) : 0.0;
    }

    double t;
    // From 0 at idle to 1 at the peak of the rev.
    double rev;
    // Rises from 0 towards 1, quickly at first.
    double warm;
    double coolant;
    double idleSpeed;
    // Lambda control starts after 30 s; lambdaWave runs from the beginning, but the formulas use
    // it only once this is true.
    bool closedLoop;
    double lambdaWave;
    double airflow;
    double throttle;
    double purge;
    // Only a reference, so a Moment must not outlive the inputs it was built from.
    const EngineInputs& in;
};

double relayBits(const Moment& m)
{
    const ActuatorState low = m.in.held(actuator::kFanLow), high = m.in.held(actuator::kFanHigh);
    // Coolant passes 88 after about 853 s.
    bool fan = m.coolant > 88.0;
    // Two actuators share one fan bit. As soon as either is held the temperature no longer counts:
    // with low held Off and high left to the ECU, the fan stays off even on a hot engine.
    if (low != ActuatorState::EcuControl || high != ActuatorState::EcuControl)
        fan = low == ActuatorState::On || high == ActuatorState::On;
    // With nothing held and the fan off this gives 1 + 16 + 32 + 64 = 0x71; the fan makes it 0x73.
    return m.bit(0, true, actuator::kFuelPump) + m.bit(1, fan) + m.bit(3, false, actuator::kAirConditioning) +
           m.bit(4, true) + m.bit(5, true) + m.bit(6, true);
}

double faultBits(const Moment& m)
{
    double bits = 0.0;
    for (const FaultBit& f : kFaultBits) {
        // Asks whether some code matches instead of adding per code, since two codes of one
        // circuit would otherwise add the same bit twice and spill into the next. The default
        // codes give 16 + 4 + 128 = 0x94.
        const bool lit = std::any_of(m.in.codes.begin(), m.in.codes.end(), [&](const TroubleCode& c) {
            return c.code >= f.first && c.code <= f.last;
        });
        bits += m.bit(f.bit, lit);
    }
    return bits;
}

// One row per signal: its encoding and its physical value over time.
struct Signal {
    // Identifier, size in bytes, scale and offset; the raw value is value * scale + offset.
    Encoding encoding;
    // A plain function pointer, which lets the table be a compile-time constant. The lambdas can
    // capture nothing, so whatever a formula needs has to come through Moment.
    double (*value)(const Moment&);
};

// The first row with a matching identifier wins, so each may appear once; the grouping by record
// does not matter to the lookup. Some rows repeat a formula on purpose of the same quantity, such
// as the two purge signals, which both read m.purge.
constexpr Signal kSignals[] = {
    // record 0xF0
    {{signal::kCoolantTemperature, 1, 1, 40}, [](const Moment& m) { return m.coolant; }},
    {{signal::kThrottle, 1, 2.55, 0}, [](const Moment& m) { return m.throttle; }},
    {{signal::kIgnitionAdvance, 1, 5, 0}, [](const Moment& m) { return 12.0 + 16.0 * m.rev; }},
    {{signal::kIntakeAirTemperature, 1, 1, 40}, [](const Moment&) { return 22.0; }},
    {{signal::kBatteryVoltage, 1, 10, 0}, [](const Moment& m) { return 14.1 + 0.1 * std::sin(m.t / 3.0); }},
    {{signal::kEngineSpeed, 2, 8, 0},
     [](const Moment& m) { return m.idleSpeed + 15.0 * std::sin(2.0 * kPi * m.t / 1.3) + 1700.0 * m.rev; }},
    {{signal::kEngineLoad, 1, 2.55, 0}, [](const Moment& m) { return 18.0 + 30.0 * m.rev; }},
    {{signal::kLambdaVoltage, 1, 200, 0},
     [](const Moment& m) { return m.closedLoop ? 0.45 + 0.35 * m.lambdaWave : 0.45; }},
    {{signal::kInjectionTime, 2, 256, 0},
     [](const Moment& m) { return (2.8 + 2.7 * m.rev) * m.in.learned.multiplicativeCorrection; }},
    {{signal::kAirflow, 2, 10, 0}, [](const Moment& m) { return m.airflow; }},
    {{signal::kVehicleSpeed, 1, 1, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kIdleSpeedTarget, 1, 0.1, 0}, [](const Moment& m) { return m.idleSpeed; }},
    {{signal::kInjectionCorrection, 1, 128, 0},
     [](const Moment& m) { return m.closedLoop ? 1.0 - 0.04 * m.lambdaWave : 1.0; }},
    {{signal::kKnockRetard, 1, 5, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kThrottleSensorVoltage, 1, 51, 0}, [](const Moment& m) { return 0.5 + 0.04 * m.throttle; }},
    {{signal::kCoolantSensorVoltage, 1, 51, 0}, [](const Moment& m) { return 3.6 - 0.03 * m.coolant; }},
    {{signal::kAirflowSensorVoltage, 1, 51, 0}, [](const Moment& m) { return 1.0 + 0.03 * m.airflow; }},
    {{signal::kCylinderCharge, 1, 0.25, 0}, [](const Moment& m) { return 80.0 + 120.0 * m.rev; }},
    {{signal::kFuelConsumption, 1, 10, 0}, [](const Moment& m) { return 0.8 + 3.0 * m.rev; }},
    {{signal::kAtmosphericPressure, 1, 1, 0}, [](const Moment&) { return 101.0; }},
    {{signal::kKnockSensorSignal, 1, 51, 0}, [](const Moment&) { return 0.3; }},
    {{signal::kCanisterPurge, 1, 2.55, 0}, [](const Moment& m) { return m.purge; }},
    {{signal::kExhaustRecirculation, 1, 2.55, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kIdleAirControl, 1, 1, 0}, [](const Moment& m) { return 40.0 - 10.0 * m.warm; }},
    {{signal::kEngineBits, 1, 1, 0},
     [](const Moment& m) {
         // Bit 1 means no rev at all and bit 2 a strong one; between 0 and 0.7 neither is set. At
         // t = 300 with codes stored and nothing held, bits 0, 1, 4, 6 and 7 give 0xD3.
         return m.bit(0, true) + m.bit(1, m.rev == 0.0) + m.bit(2, m.rev > 0.7) +
                m.bit(4, m.closedLoop, actuator::kLambdaOperation) +
                m.bit(6, m.purge > 0.0, actuator::kCanisterValve) +
                m.bit(7, !m.in.codes.empty(), actuator::kMilLamp);
     }},
    {{signal::kRelayBits, 1, 1, 0}, relayBits},
    // record 0xF1
    {{signal::kFaultBits, 1, 1, 0}, faultBits},
    {{signal::kBaseCylinderCharge, 2, 64, 0}, [](const Moment& m) { return 78.0 + 110.0 * m.rev; }},
    {{signal::kFuelPerDistance, 1, 10, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kBaseInjectionTime, 2, 256, 0}, [](const Moment& m) { return 2.6 + 2.5 * m.rev; }},
    {{signal::kLambdaCorrection, 1, 128, 0},
     [](const Moment& m) { return m.closedLoop ? 1.0 + 0.03 * m.lambdaWave : 1.0; }},
    {{signal::kIdleAirControlTarget, 1, 1, 0}, [](const Moment& m) { return 40.0 - 10.0 * m.warm; }},
    {{signal::kCoolantAtStart, 1, 1, 40}, [](const Moment&) { return 20.0; }},
    {{signal::kLambda2Voltage, 1, 200, 0}, [](const Moment&) { return 0.65; }},
    {{signal::kBaseIgnitionAdvance, 1, 5, 0}, [](const Moment&) { return 10.0; }},
    {{signal::kIdleIgnitionCorrection, 1, 10, 128}, [](const Moment&) { return 1.5; }},
    {{signal::kCanisterPurgeDuty, 1, 2.55, 0}, [](const Moment& m) { return m.purge; }},
    {{signal::kIdleAdaptation, 1, 128, 0}, [](const Moment& m) { return m.in.learned.idleAdaptation; }},
    {{signal::kCatalystTemperature, 1, 0.25, 0}, [](const Moment& m) { return 300.0 + 350.0 * m.warm; }},
    {{signal::kAirFuelTarget, 1, 10, 0}, [](const Moment&) { return 14.7; }},
    {{signal::kStateBits, 1, 1, 0},
     [](const Moment& m) {
         // Bit 5 repeats the catalyst temperature formula, so the two must change together. At the
         // start bits 2 and 5 give 0x24. Bit 5 goes out after about 81 s and bit 2 after about 301
         // s, while bit 0 comes on after about 553 s. Bit 6 shows twice per rev, on the way up and
         // on the way down.
         return m.bit(0, m.warm > 0.9) + m.bit(1, m.closedLoop) + m.bit(2, m.coolant < 70.0) +
                m.bit(5, 300.0 + 350.0 * m.warm < 400.0) + m.bit(6, m.rev > 0.0 && m.rev < 0.5);
     }},
    {{signal::kMisfires1, 2, 1, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kMisfires2, 2, 1, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kMisfires3, 2, 1, 0}, [](const Moment&) { return 3.0; }},
    {{signal::kMisfires4, 2, 1, 0}, [](const Moment&) { return 0.0; }},
    {{signal::kRoughRunning, 1, 1, 0}, [](const Moment&) { return 4.0; }},
    {{signal::kWarmUpCycles, 1, 1, 0}, [](const Moment&) { return 12.0; }},
    {{signal::kDistanceWithMil, 2, 1, 0}, [](const Moment&) { return 153.0; }},
    {{signal::kStartAttempts, 1, 1, 0}, [](const Moment&) { return 1.0; }},
    {{signal::kTimeSinceStart, 2, 1, 0}, [](const Moment& m) { return std::floor(m.t); }},
    {{signal::kAdditiveCorrection, 1, 100, 128},
     [](const Moment& m) { return m.in.learned.additiveCorrection; }},
    {{signal::kMultiplicativeCorrection, 2, 32768, 0},
     [](const Moment& m) { return m.in.learned.multiplicativeCorrection; }},
    {{signal::kVoltageAtStart, 1, 10, 0}, [](const Moment&) { return 12.4; }},
};

// Shared by encodingOf and engineValue, so an identifier has either both an encoding and a value
// or neither.
const Signal* signalOf(std::uint16_t commonId)
{
    for (const Signal& s : kSignals)
        if (s.encoding.commonId == commonId)
            return &s;
    return nullptr;
}

} // namespace

// The pointer leads into the constant table and stays valid; nullptr is how callers recognise an
// unknown signal.
const Encoding* encodingOf(std::uint16_t commonId)
{
    const Signal* s = signalOf(commonId);
    return s ? &s->encoding : nullptr;
}

std::uint16_t encode(const Encoding& e, double value)
{
    // The limit follows the size, so a one-byte signal never carries into a second byte.
    const double maxRaw = e.size == 2 ? 65535.0 : 255.0;
    const double raw = std::round(value * e.scale + e.offset);
    // Clamped before the cast, because converting a double outside the target's range is
    // undefined. An additive correction of 0.12 gives 140, while -2 would give -72 and is sent as
    // 0. The time since start stays at 65535 once it gets there.
    return static_cast<std::uint16_t>(std::clamp(raw, 0.0, maxRaw));
}

double engineValue(std::uint16_t commonId, double seconds, const EngineInputs& in)
{
    const Signal* s = signalOf(commonId);
    // The Moment lives just for this one call. An unknown signal gives 0.0, the same as a real
    // zero, so callers that must tell them apart ask encodingOf first.
    return s ? s->value(Moment(seconds, in)) : 0.0;
}

} // namespace ketrel::sim

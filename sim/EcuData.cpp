/*
 * Answers what the simulated ECU holds and would send: signal values, the bytes of data records,
 * and the tables it starts with. A record read goes from recordData through signalRaw for each
 * item, and signalRaw takes an adjustment, a held value or the engine model, in that order. The
 * engine clock starts by itself at the first value the model has to compute. Nothing here locks,
 * and even const reads may set engineStart, so callers must serialise reads as well as writes.
 */
#include "sim/EcuData.h"

#include <algorithm>
#include <string>

namespace ketrel::sim
{

namespace
{

// Searched both ways: by code in adjustableOf and by common identifier in signalRaw, so both
// columns must stay free of duplicates.
constexpr Adjustable kAdjustables[] = {
    {0x19, signal::kExhaustRecirculation},
    {0x11, signal::kCanisterPurge},
    {0x16, signal::kIdleAirControl},
    {0x23, signal::kIgnitionAdvance},
};

// Packs the items without gaps from position 1. In the 0xF0 layout five one-byte items take
// positions 1 to 5, the two-byte engine speed takes 6 and 7, and engine load follows at 8.
// Inserting an item therefore shifts everything after it.
std::vector<DefinedItem> layout(std::initializer_list<std::pair<int, std::uint16_t>> items)
{
    std::vector<DefinedItem> out;
    int position = 1;
    for (const auto& [size, id] : items) {
        out.push_back({static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(size), id, 1});
        position += size;
    }
    return out;
}

// The identifier goes in the high byte and the injector in the low one: id 0x12 with injector 2
// gives 0x1202, and with -1 gives 0x12FF. An injector index must stay below 0xFF, which is taken
// for "no injector".
std::uint16_t actuatorKey(std::uint8_t id, int injector)
{
    return static_cast<std::uint16_t>(id << 8 | (injector < 0 ? 0xFF : injector));
}

} // namespace

// The pointer leads into a constant table, so it stays valid and must not be freed; an unlisted
// code gives nullptr.
const Adjustable* adjustableOf(std::uint8_t code)
{
    for (const Adjustable& a : kAdjustables)
        if (a.code == code)
            return &a;
    return nullptr;
}

// The layouts equal the tester's own stream records item for item, on purpose: a tester that
// reads 0xF0 and 0xF1 without defining them first (or after a restart lost its definitions) still
// decodes the right signals, as it does with the real unit.
const std::vector<DefinedItem>& factoryLayout(std::uint8_t localId)
{
    // Built once, on the first call, and then shared, so the returned reference stays valid. The
    // 26 items, three of them two bytes long, make 29 bytes.
    static const std::vector<DefinedItem> first = layout({
        {1, signal::kCoolantTemperature},
        {1, signal::kThrottle},
        {1, signal::kIgnitionAdvance},
        {1, signal::kIntakeAirTemperature},
        {1, signal::kBatteryVoltage},
        {2, signal::kEngineSpeed},
        {1, signal::kEngineLoad},
        {1, signal::kLambdaVoltage},
        {2, signal::kInjectionTime},
        {2, signal::kAirflow},
        {1, signal::kVehicleSpeed},
        {1, signal::kIdleSpeedTarget},
        {1, signal::kInjectionCorrection},
        {1, signal::kKnockRetard},
        {1, signal::kThrottleSensorVoltage},
        {1, signal::kCoolantSensorVoltage},
        {1, signal::kAirflowSensorVoltage},
        {1, signal::kCylinderCharge},
        {1, signal::kFuelConsumption},
        {1, signal::kAtmosphericPressure},
        {1, signal::kKnockSensorSignal},
        {1, signal::kCanisterPurge},
        {1, signal::kExhaustRecirculation},
        {1, signal::kIdleAirControl},
        {1, signal::kEngineBits},
        {1, signal::kRelayBits},
    });
    // 27 items, nine of them two bytes long, make 36 bytes.
    static const std::vector<DefinedItem> second = layout({
        {1, signal::kFaultBits},           {2, signal::kBaseCylinderCharge},
        {1, signal::kFuelPerDistance},     {2, signal::kBaseInjectionTime},
        {1, signal::kLambdaCorrection},    {1, signal::kIdleAirControlTarget},
        {1, signal::kCoolantAtStart},      {1, signal::kLambda2Voltage},
        {1, signal::kBaseIgnitionAdvance}, {1, signal::kIdleIgnitionCorrection},
        {1, signal::kCanisterPurgeDuty},   {1, signal::kIdleAdaptation},
        {1, signal::kCatalystTemperature}, {1, signal::kAirFuelTarget},
        {1, signal::kStateBits},           {2, signal::kMisfires1},
        {2, signal::kMisfires2},           {2, signal::kMisfires3},
        {2, signal::kMisfires4},           {1, signal::kRoughRunning},
        {1, signal::kWarmUpCycles},        {2, signal::kDistanceWithMil},
        {1, signal::kStartAttempts},       {2, signal::kTimeSinceStart},
        {1, signal::kAdditiveCorrection},  {2, signal::kMultiplicativeCorrection},
        {1, signal::kVoltageAtStart},
    });
    // An empty layout makes recordData return no bytes for a record that was never defined.
    static const std::vector<DefinedItem> none;
    if (localId == 0xF0)
        return first;
    if (localId == 0xF1)
        return second;
    return none;
}

// The first three codes fall into ranges of the engine model's fault bits and light bits 4, 2 and
// 7; the others belong to no range there.
std::vector<TroubleCode> defaultTroubleCodes()
{
    return {{0x0102, 0xE0, 3}, {0x0117, 0x60, 1}, {0x0300, 0xE0, 7},
            {0x0335, 0x20, 1}, {0x0505, 0x60, 2}, {0x1602, 0x20, 1}};
}

LearnedValues factoryLearned()
{
    // These show up in the second record: 1.094 * 128 rounds to 140, 0.12 * 100 + 128 is 140 as
    // well, and 1.031 * 32768 rounds to 33784. The multiplicative value also scales the injection
    // time.
    LearnedValues v;
    v.idleAdaptation = 1.094;
    v.additiveCorrection = 0.12;
    v.multiplicativeCorrection = 1.031;
    v.crankshaftAdapted = true;
    return v;
}

EcuData::EcuData()
    : codes(defaultTroubleCodes()), partNumber(304050607), romChecksum{0x3A, 0x7C, 0x11, 0xE5},
      learned(factoryLearned())
{
    auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
    identification = {
        {0x90, text("KTR2112600K001234")},
        {0x91, text("SW K3.1.04")},
        {0x92, text("HW 2.0")},
        {0x93, text("CAL 0417")},
        {0x94, text("KTR-ECU-8V")},
        {0x95, text("E3")},
        {0x96, text("0001")},
        {0x97, text("15.06.2004")},
        {0x98, text("Ketrel SIM")},
        {0x99, text("TEST BENCH 1")},
    };
}

// The first call fixes the start and so returns 0. A later call with an earlier time is clamped to
// 0, so the model never sees negative time.
double EcuData::seconds(TimePoint at) const
{
    if (!engineStart)
        engineStart = at;
    const double s = std::chrono::duration<double>(at - *engineStart).count();
    return std::max(0.0, s);
}

std::uint16_t EcuData::signalRaw(std::uint16_t commonId, TimePoint at) const
{
    // An adjustment comes first, so while one is active a value held for the same signal has no
    // effect.
    for (const Adjustable& a : kAdjustables) {
        if (a.commonId != commonId)
            continue;
        const auto it = adjustments.find(a.code);
        if (it != adjustments.end())
            return it->second;
    }
    // Looked up before the encoding, so a raw value held for an identifier the model lacks is
    // still returned.
    const auto h = held.find(commonId);
    if (h != held.end())
        return h->second;
    const Encoding* e = encodingOf(commonId);
    if (!e)
        return 0;
    // The model asks for actuators by identifier alone, hence -1: states set for single injectors
    // do not reach it.
    const auto heldBy = [this](std::uint8_t id) { return actuator(id, -1); };
    return encode(*e, engineValue(commonId, seconds(at), EngineInputs{learned, codes, heldBy}));
}

Bytes EcuData::recordData(std::uint8_t localId, TimePoint at) const
{
    // A stored definition replaces the factory layout whole; the two are never merged.
    const auto stored = definitions.find(localId);
    const std::vector<DefinedItem>& items =
        stored != definitions.end() ? stored->second : factoryLayout(localId);
    // The record ends at the furthest byte an item covers: position 6 with size 2 gives length 7.
    // Items may come in any order, and bytes that none covers stay zero.
    std::size_t length = 0;
    for (const DefinedItem& item : items)
        length = std::max<std::size_t>(length, item.position + item.size - 1u);
    Bytes data(length, 0x00);
    for (const DefinedItem& item : items) {
        const Encoding* e = encodingOf(item.commonId);
        // An unknown identifier counts as two bytes wide, so a raw value held for it comes out
        // whole.
        const int sourceSize = e ? e->size : 2;
        // Read once per item, so both bytes of a two-byte signal come from the same value.
        const std::uint16_t raw = signalRaw(item.commonId, at);
        for (int j = 0; j < item.size; ++j) {
            // Byte k of the source item, from 1, high byte first; beyond its end only zeros.
            const int k = item.sourcePosition + j;
            // For a two-byte raw value of 0x1AF4, k = 1 shifts by 8 and gives 0x1A, k = 2 gives
            // 0xF4, and k = 3 gives 0.
            std::uint8_t value = 0;
            if (k <= sourceSize)
                value = static_cast<std::uint8_t>(raw >> (8 * (sourceSize - k)));
            data[item.position - 1u + static_cast<std::size_t>(j)] = value;
        }
    }
    return data;
}

// A missing entry means the ECU itself is in control, so a fresh or restarted unit needs no
// entries.
ActuatorState EcuData::actuator(std::uint8_t id, int injector) const
{
    const auto it = actuators.find(actuatorKey(id, injector));
    return it == actuators.end() ? ActuatorState::EcuControl : it->second;
}

void EcuData::setActuator(std::uint8_t id, int injector, ActuatorState state)
{
    actuators[actuatorKey(id, injector)] = state;
}

void EcuData::restart()
{
    // Held signals, trouble codes, learned values and engineStart stay, so the engine goes on
    // warming up across a restart.
    definitions.clear();
    actuators.clear();
    adjustments.clear();
    ++restarts;
}

} // namespace ketrel::sim

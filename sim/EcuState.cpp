#include "sim/EcuState.h"

#include "link/KwpServices.h"

#include <algorithm>
#include <cmath>

namespace ketrel::sim
{

namespace
{

using kwp::kClearDiagnosticInformation;
using kwp::kDynamicallyDefineLocalIdentifier;
using kwp::kEcuReset;
using kwp::kIoControlByLocalIdentifier;
using kwp::kNegativeResponse;
using kwp::kReadDataByLocalIdentifier;
using kwp::kReadDtcByStatus;
using kwp::kReadDtcKorea;
using kwp::kReadEcuIdentification;
using kwp::kRequestVehicleInformation;
using kwp::kWriteDataByLocalIdentifier;
using kwp::positiveResponse;

constexpr std::uint8_t kPartNumberId = 0x03;
constexpr std::uint8_t kDefinedIdFirst = 0xF0;
constexpr std::uint8_t kDefinedIdLast = 0xF9;
constexpr std::uint8_t kByCommonIdentifier = 0x02;
// A reply frame holds at most 255 data bytes, two of them service and identifier.
constexpr int kMaxRecordData = 253;
constexpr std::uint8_t kIdentificationFirst = 0x90;
constexpr std::uint8_t kIdentificationLast = 0x99;
constexpr std::uint8_t kCalibrationInfoType = 0x06;
constexpr std::uint8_t kGeneralReset = 0x01;
constexpr std::uint8_t kAdaptationReset = 0x02;

constexpr std::uint8_t kReturnControl = 0x00;
constexpr std::uint8_t kShortTermAdjustment = 0x07;
constexpr std::uint8_t kStateOn = 0xFF;
constexpr std::uint8_t kStateOff = 0x00;
constexpr std::uint8_t kInjectors = 0x32;
constexpr int kInjectorCount = 4;
constexpr std::uint8_t kCrankshaftAdaptation = 0x2C;
constexpr std::uint8_t kSwitchedActuators[] = {
    actuator::kMilLamp,         actuator::kFuelPump,      actuator::kFanLow,         actuator::kFanHigh,
    actuator::kAirConditioning, actuator::kCanisterValve, actuator::kLambdaOperation};

// The adjustable actuators and the signal the record carries for each: the value byte they are
// sent is the byte the record then holds.
struct Adjustable {
    std::uint8_t code;
    std::uint16_t commonId;
};
constexpr Adjustable kAdjustables[] = {
    {0x19, signal::kExhaustRecirculation},
    {0x11, signal::kCanisterPurge},
    {0x16, signal::kIdleAirControl},
    {0x23, signal::kIgnitionAdvance},
};

// The frame that comes before the calibration answer when it is split in two.
const Bytes kStrayInformationFrame{0x48, 0x6B, 0x10};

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

EcuState::Answer negative(std::uint8_t sid, std::uint8_t code)
{
    EcuState::Answer a;
    a.reply = Bytes{kNegativeResponse, sid, code};
    return a;
}

EcuState::Answer positive(Bytes data)
{
    EcuState::Answer a;
    a.reply = std::move(data);
    return a;
}

bool isSwitched(std::uint8_t id)
{
    return std::find(std::begin(kSwitchedActuators), std::end(kSwitchedActuators), id) !=
           std::end(kSwitchedActuators);
}

const Adjustable* adjustableOf(std::uint8_t code)
{
    for (const Adjustable& a : kAdjustables)
        if (a.code == code)
            return &a;
    return nullptr;
}

std::uint16_t actuatorKey(std::uint8_t id, int injector)
{
    return static_cast<std::uint16_t>(id << 8 | (injector < 0 ? 0xFF : injector));
}

} // namespace

const std::vector<std::uint8_t>& EcuState::serviceIds()
{
    static const std::vector<std::uint8_t> ids{kDynamicallyDefineLocalIdentifier,
                                               kReadDataByLocalIdentifier,
                                               kReadDtcByStatus,
                                               kReadDtcKorea,
                                               kClearDiagnosticInformation,
                                               kReadEcuIdentification,
                                               kWriteDataByLocalIdentifier,
                                               kRequestVehicleInformation,
                                               kEcuReset,
                                               kIoControlByLocalIdentifier};
    return ids;
}

EcuState::EcuState()
    : m_codes(defaultTroubleCodes()), m_partNumber(304050607), m_romChecksum{0x3A, 0x7C, 0x11, 0xE5},
      m_learned(factoryLearned())
{
    auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
    m_identification = {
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

std::vector<TroubleCode> EcuState::defaultTroubleCodes()
{
    return {{0x0102, 0xE0, 3}, {0x0117, 0x60, 1}, {0x0300, 0xE0, 7},
            {0x0335, 0x20, 1}, {0x0505, 0x60, 2}, {0x1602, 0x20, 1}};
}

LearnedValues EcuState::factoryLearned()
{
    LearnedValues v;
    v.idleAdaptation = 1.094;
    v.additiveCorrection = 0.12;
    v.multiplicativeCorrection = 1.031;
    v.crankshaftAdapted = true;
    return v;
}

// The layouts equal the tester's own stream records item for item, on purpose: a tester that
// reads 0xF0 and 0xF1 without defining them first (or after a restart lost its definitions) still
// decodes the right signals, as it does with the real unit.
const std::vector<DefinedItem>& EcuState::factoryLayout(std::uint8_t localId)
{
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
    static const std::vector<DefinedItem> none;
    if (localId == 0xF0)
        return first;
    if (localId == 0xF1)
        return second;
    return none;
}

EcuState::Answer EcuState::answer(const Bytes& request, TimePoint at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.empty())
        return {};
    switch (request[0]) {
    case kDynamicallyDefineLocalIdentifier:
        return defineRecordLocked(request);
    case kReadDataByLocalIdentifier:
        return readRecordLocked(request, at);
    case kReadDtcByStatus:
    case kReadDtcKorea:
        return readTroubleCodesLocked(request);
    case kClearDiagnosticInformation:
        return clearTroubleCodesLocked(request);
    case kReadEcuIdentification:
        return readIdentificationLocked(request);
    case kWriteDataByLocalIdentifier:
        return writeIdentificationLocked(request);
    case kRequestVehicleInformation:
        return vehicleInformationLocked(request);
    case kEcuReset:
        return resetLocked(request);
    case kIoControlByLocalIdentifier:
        return ioControlLocked(request);
    default:
        return negative(request[0], 0x11);
    }
}

EcuState::Answer EcuState::defineRecordLocked(const Bytes& request)
{
    constexpr std::size_t kEntry = 6;
    if (request.size() < 2 + kEntry || (request.size() - 2) % kEntry != 0)
        return negative(kDynamicallyDefineLocalIdentifier, kInvalidFormat);
    const std::uint8_t localId = request[1];
    if (localId < kDefinedIdFirst || localId > kDefinedIdLast)
        return negative(kDynamicallyDefineLocalIdentifier, kRequestOutOfRange);
    std::vector<DefinedItem> items;
    for (std::size_t i = 2; i < request.size(); i += kEntry) {
        DefinedItem item;
        item.position = request[i + 1];
        item.size = request[i + 2];
        item.commonId = static_cast<std::uint16_t>(request[i + 3] << 8 | request[i + 4]);
        item.sourcePosition = request[i + 5];
        if (request[i] != kByCommonIdentifier || item.position == 0 || item.size == 0 ||
            item.sourcePosition == 0 || item.position + item.size - 1 > kMaxRecordData)
            return negative(kDynamicallyDefineLocalIdentifier, kRequestOutOfRange);
        items.push_back(item);
    }
    // Each request defines the whole record: the tester switches layouts by sending another set.
    m_definitions[localId] = std::move(items);
    return positive({positiveResponse(kDynamicallyDefineLocalIdentifier), localId});
}

EcuState::Answer EcuState::readRecordLocked(const Bytes& request, TimePoint at)
{
    if (request.size() != 2)
        return negative(kReadDataByLocalIdentifier, kInvalidFormat);
    const std::uint8_t localId = request[1];
    Bytes reply{positiveResponse(kReadDataByLocalIdentifier), localId};
    if (localId == kPartNumberId) {
        for (int shift = 24; shift >= 0; shift -= 8)
            reply.push_back(static_cast<std::uint8_t>(m_partNumber >> shift));
        return positive(std::move(reply));
    }
    if (m_definitions.count(localId) == 0 && factoryLayout(localId).empty())
        return negative(kReadDataByLocalIdentifier, kRequestOutOfRange);
    const Bytes data = recordDataLocked(localId, at);
    reply.insert(reply.end(), data.begin(), data.end());
    return positive(std::move(reply));
}

EcuState::Answer EcuState::readTroubleCodesLocked(const Bytes& request)
{
    const std::uint8_t sid = request[0];
    if (request.size() != 4)
        return negative(sid, kInvalidFormat);
    const bool longForm = sid == kReadDtcKorea;
    const std::size_t recordLength = longForm ? 4 : 3;
    // As many records as one frame carries; the count tells how many came.
    const std::size_t fit = std::min<std::size_t>(m_codes.size(), (255 - 2) / recordLength);
    Bytes reply{positiveResponse(sid), static_cast<std::uint8_t>(fit)};
    for (std::size_t i = 0; i < fit; ++i) {
        const TroubleCode& c = m_codes[i];
        reply.push_back(static_cast<std::uint8_t>(c.code >> 8));
        reply.push_back(static_cast<std::uint8_t>(c.code));
        reply.push_back(c.status);
        if (longForm)
            reply.push_back(c.occurrences);
    }
    return positive(std::move(reply));
}

EcuState::Answer EcuState::clearTroubleCodesLocked(const Bytes& request)
{
    if (request.size() != 3)
        return negative(kClearDiagnosticInformation, kInvalidFormat);
    const std::uint16_t group = static_cast<std::uint16_t>(request[1] << 8 | request[2]);
    // The powertrain group and all groups: every code this engine stores is a powertrain code.
    if (group != 0x0000 && group != 0xFF00)
        return negative(kClearDiagnosticInformation, kRequestOutOfRange);
    m_codes.clear();
    return positive({positiveResponse(kClearDiagnosticInformation), request[1], request[2]});
}

EcuState::Answer EcuState::readIdentificationLocked(const Bytes& request)
{
    if (request.size() != 2)
        return negative(kReadEcuIdentification, kInvalidFormat);
    const auto it = m_identification.find(request[1]);
    if (it == m_identification.end())
        return negative(kReadEcuIdentification, kRequestOutOfRange);
    Bytes reply{positiveResponse(kReadEcuIdentification), request[1]};
    reply.insert(reply.end(), it->second.begin(), it->second.end());
    reply.push_back(0x00);
    return positive(std::move(reply));
}

EcuState::Answer EcuState::writeIdentificationLocked(const Bytes& request)
{
    if (request.size() < 3)
        return negative(kWriteDataByLocalIdentifier, kInvalidFormat);
    const std::uint8_t id = request[1];
    if (id < kIdentificationFirst || id > kIdentificationLast)
        return negative(kWriteDataByLocalIdentifier, kRequestOutOfRange);
    m_identification[id] = Bytes(request.begin() + 2, request.end());
    return positive({positiveResponse(kWriteDataByLocalIdentifier), id});
}

EcuState::Answer EcuState::vehicleInformationLocked(const Bytes& request)
{
    if (request.size() != 2)
        return negative(kRequestVehicleInformation, kInvalidFormat);
    if (request[1] != kCalibrationInfoType)
        return negative(kRequestVehicleInformation, kRequestOutOfRange);
    Bytes wanted{positiveResponse(kRequestVehicleInformation), kCalibrationInfoType, 0x01};
    wanted.insert(wanted.end(), m_romChecksum.begin(), m_romChecksum.end());
    if (!m_checksumInTwoFrames)
        return positive(std::move(wanted));
    Answer a = positive(kStrayInformationFrame);
    a.followUps.push_back(std::move(wanted));
    return a;
}

void EcuState::restartLocked()
{
    // Definitions and output control live in the ECU's RAM; a restart loses them.
    m_definitions.clear();
    m_actuators.clear();
    m_adjustments.clear();
    ++m_restarts;
}

EcuState::Answer EcuState::resetLocked(const Bytes& request)
{
    if (request.size() != 2)
        return negative(kEcuReset, kInvalidFormat);
    const std::uint8_t type = request[1];
    if (type != kGeneralReset && type != kAdaptationReset)
        return negative(kEcuReset, kInvalidFormat);
    if (type == kAdaptationReset)
        m_learned = LearnedValues{};
    restartLocked();
    Answer a = positive({positiveResponse(kEcuReset), type});
    a.sessionEnds = true;
    return a;
}

EcuState::Answer EcuState::ioControlLocked(const Bytes& request)
{
    if (request.size() < 3)
        return negative(kIoControlByLocalIdentifier, kInvalidFormat);
    const std::uint8_t id = request[1];
    const std::uint8_t parameter = request[2];
    const bool adjust = parameter == kShortTermAdjustment;
    if (!adjust && parameter != kReturnControl)
        return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
    // Short-term adjustment carries a state byte; the injectors carry their index last.
    const bool injector = id == kInjectors;
    const std::size_t length = 3 + (adjust ? 1u : 0u) + (injector ? 1u : 0u);
    const Adjustable* adjustable = adjustableOf(id);
    if (!injector && !adjustable && !isSwitched(id) && id != kCrankshaftAdaptation)
        return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
    if (request.size() != length)
        return negative(kIoControlByLocalIdentifier, kInvalidFormat);

    if (adjustable) {
        if (adjust)
            m_adjustments[id] = request[3];
        else
            m_adjustments.erase(id);
    } else if (id == kCrankshaftAdaptation) {
        if (adjust && request[3] != kStateOn)
            return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
        if (adjust)
            m_learned.crankshaftAdapted = true;
    } else {
        int index = -1;
        if (injector) {
            index = request.back();
            if (index >= kInjectorCount)
                return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
        }
        ActuatorState state = ActuatorState::EcuControl;
        if (adjust) {
            if (request[3] != kStateOn && request[3] != kStateOff)
                return negative(kIoControlByLocalIdentifier, kRequestOutOfRange);
            state = request[3] == kStateOn ? ActuatorState::On : ActuatorState::Off;
        }
        m_actuators[actuatorKey(id, index)] = state;
    }
    return positive({positiveResponse(kIoControlByLocalIdentifier), id, parameter});
}

double EcuState::secondsLocked(TimePoint at) const
{
    if (!m_engineStart)
        m_engineStart = at;
    const double s = std::chrono::duration<double>(at - *m_engineStart).count();
    return std::max(0.0, s);
}

std::uint16_t EcuState::signalRawLocked(std::uint16_t commonId, TimePoint at) const
{
    for (const Adjustable& a : kAdjustables) {
        if (a.commonId != commonId)
            continue;
        const auto it = m_adjustments.find(a.code);
        if (it != m_adjustments.end())
            return it->second;
    }
    const auto held = m_held.find(commonId);
    if (held != m_held.end())
        return held->second.raw;
    const Encoding* e = encodingOf(commonId);
    if (!e)
        return 0;
    const auto heldBy = [this](std::uint8_t id) {
        const auto it = m_actuators.find(actuatorKey(id, -1));
        return it == m_actuators.end() ? ActuatorState::EcuControl : it->second;
    };
    return encode(*e, engineValue(commonId, secondsLocked(at), EngineInputs{m_learned, m_codes, heldBy}));
}

Bytes EcuState::recordDataLocked(std::uint8_t localId, TimePoint at) const
{
    const auto stored = m_definitions.find(localId);
    const std::vector<DefinedItem>& items =
        stored != m_definitions.end() ? stored->second : factoryLayout(localId);
    std::size_t length = 0;
    for (const DefinedItem& item : items)
        length = std::max<std::size_t>(length, item.position + item.size - 1u);
    Bytes data(length, 0x00);
    for (const DefinedItem& item : items) {
        const Encoding* e = encodingOf(item.commonId);
        const int sourceSize = e ? e->size : 2;
        const std::uint16_t raw = signalRawLocked(item.commonId, at);
        for (int j = 0; j < item.size; ++j) {
            // Byte k of the source item, from 1, high byte first; beyond its end only zeros.
            const int k = item.sourcePosition + j;
            std::uint8_t value = 0;
            if (k <= sourceSize)
                value = static_cast<std::uint8_t>(raw >> (8 * (sourceSize - k)));
            data[item.position - 1u + static_cast<std::size_t>(j)] = value;
        }
    }
    return data;
}

std::optional<std::vector<DefinedItem>> EcuState::definition(std::uint8_t localId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_definitions.find(localId);
    if (it == m_definitions.end())
        return std::nullopt;
    return it->second;
}

Bytes EcuState::recordData(std::uint8_t localId, TimePoint at) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return recordDataLocked(localId, at);
}

bool EcuState::knowsSignal(std::uint16_t commonId) const
{
    return encodingOf(commonId) != nullptr;
}

std::uint16_t EcuState::signalRaw(std::uint16_t commonId, TimePoint at) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return signalRawLocked(commonId, at);
}

void EcuState::setSignal(std::uint16_t commonId, double value)
{
    const Encoding* e = encodingOf(commonId);
    if (!e)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held[commonId] = Held{encode(*e, value)};
}

void EcuState::setSignalRaw(std::uint16_t commonId, std::uint16_t raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held[commonId] = Held{raw};
}

void EcuState::releaseSignal(std::uint16_t commonId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(commonId);
}

void EcuState::releaseAllSignals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.clear();
}

std::vector<TroubleCode> EcuState::troubleCodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codes;
}

void EcuState::setTroubleCodes(std::vector<TroubleCode> codes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_codes = std::move(codes);
}

std::optional<Bytes> EcuState::identification(std::uint8_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_identification.find(id);
    if (it == m_identification.end())
        return std::nullopt;
    return it->second;
}

void EcuState::setIdentification(std::uint8_t id, Bytes text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identification[id] = std::move(text);
}

std::uint32_t EcuState::partNumber() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_partNumber;
}

void EcuState::setPartNumber(std::uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_partNumber = number;
}

Bytes EcuState::romChecksum() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_romChecksum;
}

void EcuState::setRomChecksum(Bytes checksum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_romChecksum = std::move(checksum);
}

void EcuState::setChecksumInTwoFrames(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checksumInTwoFrames = on;
}

ActuatorState EcuState::actuator(std::uint8_t id, int injector) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_actuators.find(actuatorKey(id, injector));
    return it == m_actuators.end() ? ActuatorState::EcuControl : it->second;
}

std::optional<std::uint8_t> EcuState::adjustment(std::uint8_t code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_adjustments.find(code);
    if (it == m_adjustments.end())
        return std::nullopt;
    return it->second;
}

LearnedValues EcuState::learned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_learned;
}

void EcuState::setLearned(const LearnedValues& values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_learned = values;
}

int EcuState::restarts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
}

} // namespace ketrel::sim

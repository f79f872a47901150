/*
 * Reports the ROM checksum, the one information type supported, in one frame or as the second of
 * two, depending on ecu.checksumInTwoFrames.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

using kwp::kRequestVehicleInformation;
constexpr std::uint8_t kCalibrationInfoType = 0x06;
// The frame that comes before the calibration answer when it is split in two.
const Bytes kStrayInformationFrame{0x48, 0x6B, 0x10};

} // namespace

Answer requestVehicleInformation(const Bytes& request, TimePoint, EcuData& ecu)
{
    if (request.size() != 2)
        return negative(kRequestVehicleInformation, kwp::kSubFunctionNotSupportedInvalidFormat);
    if (request[1] != kCalibrationInfoType)
        return negative(kRequestVehicleInformation, kwp::kRequestOutOfRange);
    Bytes wanted{kwp::positiveResponse(kRequestVehicleInformation), kCalibrationInfoType, 0x01};
    wanted.insert(wanted.end(), ecu.romChecksum.begin(), ecu.romChecksum.end());
    if (!ecu.checksumInTwoFrames)
        return positive(std::move(wanted));
    // The stray frame takes the place of the reply, and the real answer follows one P2 after it. A
    // tester that stops at the first frame does not see the checksum.
    Answer a = positive(kStrayInformationFrame);
    a.followUps.push_back(std::move(wanted));
    return a;
}

} // namespace ketrel::sim::services

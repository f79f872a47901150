/*
 * Maps service identifiers to their handlers and builds the answers the handlers return. Adding a
 * service takes a row here as well as its handler, since a service with no row counts as
 * unsupported.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

const std::vector<Entry>& table()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<Entry> entries{
        {kwp::kStartCommunication, startCommunication},
        {kwp::kStopCommunication, stopCommunication},
        {kwp::kTesterPresent, testerPresent},
        {kwp::kDynamicallyDefineLocalIdentifier, dynamicallyDefineLocalIdentifier},
        {kwp::kReadDataByLocalIdentifier, readDataByLocalIdentifier},
        {kwp::kReadDtcByStatus, readDtc},
        {kwp::kReadDtcKorea, readDtc},
        {kwp::kClearDiagnosticInformation, clearDiagnosticInformation},
        {kwp::kReadEcuIdentification, readEcuIdentification},
        {kwp::kWriteDataByLocalIdentifier, writeDataByLocalIdentifier},
        {kwp::kRequestVehicleInformation, requestVehicleInformation},
        {kwp::kEcuReset, ecuReset},
        {kwp::kIoControlByLocalIdentifier, ioControlByLocalIdentifier},
    };
    return entries;
}

Answer positive(Bytes data)
{
    Answer a;
    a.reply = std::move(data);
    return a;
}

Answer negative(std::uint8_t service, std::uint8_t code)
{
    // A refusal is still a reply frame, unlike a default Answer, whose empty reply means silence.
    return positive({kwp::kNegativeResponse, service, code});
}

} // namespace ketrel::sim::services

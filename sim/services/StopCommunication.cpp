/*
 * Confirms the stop whatever else the request carries, and marks the session as ended.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

Answer stopCommunication(const Bytes&, TimePoint, EcuData&)
{
    Answer a = positive({kwp::positiveResponse(kwp::kStopCommunication)});
    a.sessionEnds = true;
    return a;
}

} // namespace ketrel::sim::services

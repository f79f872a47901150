/*
 * Builds the port behind the SIM choice, on its default ECU and clock.
 */
#include "sim/SimFactory.h"

#include "sim/SimPort.h"

namespace ketrel
{

std::unique_ptr<SerialPort> makeSimulatedPort()
{
    return std::make_unique<sim::SimPort>();
}

} // namespace ketrel

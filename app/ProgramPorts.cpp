/*
 * Offers the simulator beside the system's serial ports, both in the list of names and in the
 * factory that gives SwitchedPort a port for a name.
 */
#include "app/ProgramPorts.h"

#include "platform/SwitchedPort.h"
#include "platform/SystemSerialPort.h"
#include "sim/SimFactory.h"

#include <algorithm>

namespace ketrel
{

std::vector<std::string> programPortNames()
{
    std::vector<std::string> names = systemPortNames();
    // A system port that already bears the simulator's name is not listed twice.
    if (std::find(names.begin(), names.end(), kSimPortName) == names.end())
        names.push_back(kSimPortName);
    return names;
}

std::unique_ptr<SerialPort> makeProgramPort()
{
    return std::make_unique<SwitchedPort>([](const std::string& name) {
        return name == kSimPortName ? makeSimulatedPort() : makeSystemSerialPort();
    });
}

} // namespace ketrel

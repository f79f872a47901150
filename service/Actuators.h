#pragma once

#include "platform/Bytes.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace ketrel
{

enum class ActuatorAction { On, Off, Release };

// Control identifier of each item of the two actuator lists, in list order. The four injectors
// share one identifier and are told apart by a last byte carrying the item index.
inline constexpr std::array<std::uint8_t, 11> ActuatorCodes{
    0x32, 0x32, 0x32, 0x32, // injectors 1-4
    0x15,                   // air-conditioning relay
    0x13, 0x14,             // fan relay, low and high speed
    0x12,                   // fuel pump relay
    0x10,                   // malfunction indicator lamp
    0x31,                   // canister purge valve
    0x37,                   // lambda-sensor operation (E2)
};
inline constexpr int kInjectorItems = 4;

// The items of both actuator lists, in the order of ActuatorCodes.
QStringList actuatorItemTexts();

// The request for one actuator list item. An item outside the list (index -1 when typed text
// left nothing selected) has no actuator, so nothing is to be sent: std::nullopt.
std::optional<Bytes> actuatorRequest(int item, ActuatorAction action);

} // namespace ketrel

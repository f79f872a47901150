#pragma once

#include "platform/Bytes.h"
#include "service/ItemColumn.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace ketrel
{

enum class ActuatorAction { On, Off, Release };

// One row per item of the two actuator lists, in list order: the item's text and the control
// identifier its requests carry. The four injectors share one identifier and are told apart by a
// last byte carrying the item index.
struct ActuatorItem {
    const char* text; // UTF-8
    std::uint8_t code;
};
inline constexpr ActuatorItem kActuatorItems[] = {
    {"Форсунка 1", 0x32},           {"Форсунка 2", 0x32},       {"Форсунка 3", 0x32},
    {"Форсунка 4", 0x32},           {"Рл. кондиционера", 0x15}, // air-conditioning relay
    {"Рл. вентилятора низ.", 0x13},                             // fan relay, low speed
    {"Рл. вентилятора выс.", 0x14},                             // fan relay, high speed
    {"Рл. бензонасоса", 0x12},                                  // fuel pump relay
    {"Лампа неисправности", 0x10},                              // malfunction indicator lamp
    {"Клап. адсорбера", 0x31},                                  // canister purge valve
    {"Работа по ЛЗ(Е2)", 0x37},                                 // lambda-sensor operation (E2)
};
inline constexpr int kInjectorItems = 4;

// The control identifier of each item, taken from the table.
inline constexpr auto ActuatorCodes = itemColumn(kActuatorItems, &ActuatorItem::code);

// The items' texts, for the two lists.
QStringList actuatorItemTexts();

// The request for one actuator list item. An item outside the list (index -1 when typed text
// left nothing selected) has no actuator, so nothing is to be sent: std::nullopt.
std::optional<Bytes> actuatorRequest(int item, ActuatorAction action);

} // namespace ketrel

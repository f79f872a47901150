/*
 * Builds the request for one actuator and the texts of the list it is picked from. Both follow the
 * row order of kActuatorItems, so an index taken from the list selects the matching identifier.
 */
#include "service/Actuators.h"

#include "service/IoControl.h"

namespace ketrel
{

namespace
{

using io::kReturnControl;
using io::kShortTermAdjustment;
using kwp::kIoControlByLocalIdentifier;

constexpr std::uint8_t kStateOn = 0xFF;
constexpr std::uint8_t kStateOff = 0x00;

} // namespace

QStringList actuatorItemTexts()
{
    QStringList texts;
    for (const ActuatorItem& item : kActuatorItems)
        texts << QString::fromUtf8(item.text);
    return texts;
}

std::optional<Bytes> actuatorRequest(int item, ActuatorAction action)
{
    // Tested before the cast to an unsigned index, where -1 would become a huge offset.
    if (item < 0 || item >= static_cast<int>(ActuatorCodes.size()))
        return std::nullopt;

    Bytes request{kIoControlByLocalIdentifier, ActuatorCodes[static_cast<std::size_t>(item)]};
    switch (action) {
    case ActuatorAction::On:
        request.insert(request.end(), {kShortTermAdjustment, kStateOn});
        break;
    case ActuatorAction::Off:
        request.insert(request.end(), {kShortTermAdjustment, kStateOff});
        break;
    case ActuatorAction::Release:
        request.push_back(kReturnControl);
        break;
    }
    // Item 2 switched on ends in 0x32 0x07 0xFF 0x02, and released in 0x32 0x00 0x02; item 4
    // switched on ends in 0x15 0x07 0xFF.
    if (item < kInjectorItems)
        request.push_back(static_cast<std::uint8_t>(item));
    return request;
}

} // namespace ketrel

/*
 * Checks a request made of six-byte entries and stores them as the layout of one record, which
 * readDataByLocalIdentifier then serves. The entries are collected in a local list first, so a
 * refused request leaves the earlier definition as it was.
 */
#include "sim/services/Service.h"

#include "link/KwpServices.h"

namespace ketrel::sim::services
{

namespace
{

using kwp::kDynamicallyDefineLocalIdentifier;
constexpr std::uint8_t kDefinedIdFirst = 0xF0;
constexpr std::uint8_t kDefinedIdLast = 0xF9;
constexpr std::uint8_t kByCommonIdentifier = 0x02;
// A reply frame holds at most 255 data bytes, two of them service and identifier.
constexpr int kMaxRecordData = 253;

} // namespace

Answer dynamicallyDefineLocalIdentifier(const Bytes& request, TimePoint, EcuData& ecu)
{
    constexpr std::size_t kEntry = 6;
    // At least one whole entry must follow the two leading bytes: 14 bytes hold two entries, while
    // 2 or 13 are refused.
    if (request.size() < 2 + kEntry || (request.size() - 2) % kEntry != 0)
        return negative(kDynamicallyDefineLocalIdentifier, kwp::kSubFunctionNotSupportedInvalidFormat);
    const std::uint8_t localId = request[1];
    if (localId < kDefinedIdFirst || localId > kDefinedIdLast)
        return negative(kDynamicallyDefineLocalIdentifier, kwp::kRequestOutOfRange);
    std::vector<DefinedItem> items;
    for (std::size_t i = 2; i < request.size(); i += kEntry) {
        DefinedItem item;
        item.position = request[i + 1];
        item.size = request[i + 2];
        item.commonId = static_cast<std::uint16_t>(request[i + 3] << 8 | request[i + 4]);
        item.sourcePosition = request[i + 5];
        // Positions count from 1, so zero is refused. An item at position 250 with size 4 ends at
        // byte 253 and fits; size 5 would end at 254 and is refused.
        if (request[i] != kByCommonIdentifier || item.position == 0 || item.size == 0 ||
            item.sourcePosition == 0 || item.position + item.size - 1 > kMaxRecordData)
            return negative(kDynamicallyDefineLocalIdentifier, kwp::kRequestOutOfRange);
        items.push_back(item);
    }
    // Each request defines the whole record: the tester switches layouts by sending another set.
    ecu.definitions[localId] = std::move(items);
    return positive({kwp::positiveResponse(kDynamicallyDefineLocalIdentifier), localId});
}

} // namespace ketrel::sim::services

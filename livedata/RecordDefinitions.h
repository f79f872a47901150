#pragma once

#include "link/Session.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <vector>

namespace ketrel
{

constexpr std::uint8_t kStreamRecord1Id = 0xF0;
constexpr std::uint8_t kStreamRecord2Id = 0xF1;

// One data item of a dynamically defined record, defined by common identifier. Positions follow
// from the order: each item starts where the previous one ends.
struct RecordItem {
    std::uint8_t size;
    std::uint16_t commonId;
};

const std::vector<RecordItem>& streamRecord1Items();
const std::vector<RecordItem>& streamRecord2Items();
const std::vector<RecordItem>& adaptRecord1Items();
const std::vector<RecordItem>& adaptRecord2Items();

// The definition request's data bytes: the define service, the local identifier, six bytes per item.
Bytes defineRecordRequest(std::uint8_t localId, const std::vector<RecordItem>& items);
// The length of the record data the items lay out, which is also the highest valid position.
int recordDataLength(const std::vector<RecordItem>& items);

Bytes StreamDefinition1();
Bytes StreamDefinition2();
Bytes AdaptDefinition1();
Bytes AdaptDefinition2();

// The two record layouts stored under 0xF0 and 0xF1: the data stream's, or those of the adaptation.
enum class RecordLayouts { Stream, Adaptation };

// Sends both definitions, waiting for idle in between; the answers are not examined. Nothing is
// sent while a request is in progress, or with the port closed; the adaptation layouts also need
// the link up. The port (and for the adaptation the link) is looked at again before the second.
void putRecordDefinitions(Session& session, RecordLayouts layouts);

} // namespace ketrel

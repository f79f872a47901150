/*
 * Builds and sends the requests that define two data records, each as a list of sized items. The
 * four tables hold the items for the stream and the adaptation, and defineRecordRequest turns a
 * table into request bytes. Both layouts use the same two record identifiers, so the position of
 * an item in a record depends on which layout was sent last. putRecordDefinitions chooses the
 * layout and passes its two requests to the session in turn.
 */
#include "livedata/RecordDefinitions.h"

#include "link/KwpServices.h"

namespace ketrel
{

namespace
{

constexpr std::uint8_t kByCommonIdentifier = 0x02;
// The whole source item is taken, from its first byte.
constexpr std::uint8_t kSourcePosition = 0x01;

} // namespace

const std::vector<RecordItem>& streamRecord1Items()
{
    // The order and sizes fix the positions: five single bytes take 1 to 5, 0x11AC takes 6 and 7,
    // and 0x0004 follows at 8. Inserting, removing or resizing an item moves those behind it.
    static const std::vector<RecordItem> items{
        {1, 0x000B}, {1, 0x000D}, {1, 0x000E}, {1, 0x000F}, {1, 0x0011}, {2, 0x11AC}, {1, 0x0004},
        {1, 0x1192}, {2, 0x000C}, {2, 0x12E3}, {1, 0x1141}, {1, 0x1143}, {1, 0x1145}, {1, 0x1146},
        {1, 0x0007}, {1, 0x114E}, {1, 0x1155}, {1, 0x1101}, {1, 0x1170}, {1, 0x114B}, {1, 0x1172},
        {1, 0x1190}, {1, 0x0005}, {1, 0x0006}, {1, 0x119D}, {1, 0x119E},
    };
    return items;
}

const std::vector<RecordItem>& streamRecord2Items()
{
    static const std::vector<RecordItem> items{
        {1, 0x115E}, {2, 0x11A1}, {1, 0x11A6}, {2, 0x1193}, {1, 0x1176}, {1, 0x1100}, {1, 0x1104},
        {1, 0x1102}, {1, 0x1103}, {1, 0x11A0}, {1, 0x1616}, {1, 0x116F}, {1, 0x12E2}, {1, 0x1144},
        {1, 0x1200}, {2, 0x1201}, {2, 0x1202}, {2, 0x1203}, {2, 0x1204}, {1, 0x11A3}, {1, 0x12ED},
        {2, 0x121A}, {1, 0x119B}, {2, 0x11BB}, {1, 0x1171}, {2, 0x11C1}, {1, 0x11BD},
    };
    return items;
}

const std::vector<RecordItem>& adaptRecord1Items()
{
    // Not interchangeable with the stream's first record: 0x0014 comes in at 8 and 9 here, so
    // 0x0004 starts at 10 instead of 8.
    static const std::vector<RecordItem> items{
        {1, 0x000B}, {1, 0x000D}, {1, 0x000E}, {1, 0x000F}, {1, 0x0011}, {2, 0x11AC}, {2, 0x0014},
        {1, 0x0004}, {1, 0x1192}, {2, 0x000C}, {2, 0x12E3}, {1, 0x1141}, {1, 0x1143}, {1, 0x1144},
        {1, 0x1145}, {1, 0x1146}, {1, 0x114B}, {1, 0x114E}, {1, 0x12F0},
    };
    return items;
}

const std::vector<RecordItem>& adaptRecord2Items()
{
    // 0x1170 is listed at positions 2 and 16; taking out either one would shift the items after
    // it.
    static const std::vector<RecordItem> items{
        {1, 0x116F}, {1, 0x1170}, {1, 0x1171}, {1, 0x1172}, {1, 0x1190}, {1, 0x0005}, {1, 0x119B},
        {1, 0x119D}, {1, 0x119E}, {1, 0x11A0}, {2, 0x11A1}, {1, 0x11A6}, {2, 0x11AC}, {1, 0x1170},
        {1, 0x1100}, {1, 0x1101}, {1, 0x1102}, {1, 0x1103}, {1, 0x12C5},
    };
    return items;
}

Bytes defineRecordRequest(std::uint8_t localId, const std::vector<RecordItem>& items)
{
    Bytes request{kwp::kDynamicallyDefineLocalIdentifier, localId};
    request.reserve(2 + 6 * items.size());
    // Counts data bytes from 1, not items, so a two-byte item moves it on by 2.
    int position = 1;
    for (const RecordItem& item : items) {
        // The identifier goes high byte first: 0x11AC, the sixth item of the first stream record,
        // becomes 02 06 02 11 AC 01. The position has a single byte, so no item may start beyond
        // 255.
        request.insert(request.end(), {kByCommonIdentifier, static_cast<std::uint8_t>(position), item.size,
                                       static_cast<std::uint8_t>(item.commonId >> 8),
                                       static_cast<std::uint8_t>(item.commonId & 0xFF), kSourcePosition});
        position += item.size;
    }
    return request;
}

int recordDataLength(const std::vector<RecordItem>& items)
{
    // For the first stream record, 23 single bytes and 3 pairs give 29.
    int length = 0;
    for (const RecordItem& item : items)
        length += item.size;
    return length;
}

Bytes StreamDefinition1()
{
    return defineRecordRequest(kStreamRecord1Id, streamRecord1Items());
}
Bytes StreamDefinition2()
{
    return defineRecordRequest(kStreamRecord2Id, streamRecord2Items());
}
Bytes AdaptDefinition1()
{
    return defineRecordRequest(kStreamRecord1Id, adaptRecord1Items());
}
Bytes AdaptDefinition2()
{
    return defineRecordRequest(kStreamRecord2Id, adaptRecord2Items());
}

void putRecordDefinitions(Session& session, RecordLayouts layouts)
{
    const bool adaptation = layouts == RecordLayouts::Adaptation;
    const Bytes first = adaptation ? AdaptDefinition1() : StreamDefinition1();
    // For the stream layouts the link is not looked at; the port must be open and the session
    // idle.
    if ((adaptation && !session.linkUp()) || !session.portOpen() || !session.requestIdle())
        return;
    session.request(first);

    const Bytes second = adaptation ? AdaptDefinition2() : StreamDefinition2();
    // Returning here leaves the first record defined anew but not the second.
    if ((adaptation && !session.linkUp()) || !session.portOpen())
        return;
    // The first request may still be in progress, which is expected here, so this waits where the
    // test above gave up.
    session.waitForIdle();
    session.request(second);
}

} // namespace ketrel

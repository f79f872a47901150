/*
 * Reduces a line record to its frames in recorded order, as whole events or as bytes alone,
 * keeping incomplete and invalid frames and leaving out breaks.
 */
#include "sim/LineRecord.h"

namespace ketrel::sim
{

LineRecord framesOf(const LineRecord& record)
{
    LineRecord frames;
    for (const LineEvent& e : record)
        if (e.kind == LineEvent::Kind::Frame)
            frames.push_back(e);
    return frames;
}

std::vector<Bytes> frameBytesOf(const LineRecord& record)
{
    std::vector<Bytes> bytes;
    for (const LineEvent& e : record)
        if (e.kind == LineEvent::Kind::Frame)
            bytes.push_back(e.bytes);
    return bytes;
}

} // namespace ketrel::sim

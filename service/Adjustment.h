#pragma once

#include "link/KwpServices.h"
#include "platform/Bytes.h"
#include "service/ItemColumn.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// The take-over in order: slider maximum then minimum from the entry's ParamMax and ParamMin (the
// slider may refuse them); the record read if takeOverReadsRecord; the position from the value
// text; ControlHeld set last, so that moves during a first take-over send nothing. An armed slider
// change sends adjustmentRequest inside a StreamPause.

namespace ketrel
{

// One row per item of the take-over list, in list order: its text, the ParameterTable entry
// (numbered from 1) whose range and live value the slider takes over, and the control identifier
// of its requests.
struct AdjustItem {
    const char* text; // UTF-8
    int entry;
    std::uint8_t code;
};
inline constexpr AdjustItem kAdjustItems[] = {
    {"Клап. рециркуляции выхлопа", 23, 0x19},
    {"Клап. адсорбера положение", 22, 0x11},
    {"Регулятор ХХ положение", 24, 0x16},
    {"Угол опережения зажигания", 3, 0x23},
};

// The entry and the identifier of each item, taken from the table.
inline constexpr auto AdjustEntries = itemColumn(kAdjustItems, &AdjustItem::entry);
inline constexpr auto AdjustCodes = itemColumn(kAdjustItems, &AdjustItem::code);

// The items' texts, for the list.
QStringList adjustItemTexts();

// std::nullopt for an index outside the list (-1 after typing): such a selection has no entry
// and no identifier, so the take-over, the slider and the return of control all do nothing.
std::optional<AdjustItem> adjustItem(int index);

// The byte the ECU is sent for slider position P over the entry's range: P / (max - min) * 255,
// rounded half to even, its low eight bits (two's complement). P is deliberately not reduced by
// min and the result is not limited to 0..255: that is the ECU's scaling. Computed exactly in
// integers, so halves are recognised whatever the range. A range of one position (max == min) has
// no scale: std::nullopt, and no adjustment is sent.
std::optional<std::uint8_t> adjustmentValueByte(int position, std::int32_t min, std::int32_t max);

// 0x30 c 0x07 v; std::nullopt where adjustmentValueByte has no byte.
std::optional<Bytes> adjustmentRequest(std::uint8_t code, int position, std::int32_t min, std::int32_t max);
// 0x30 c 0x00.
Bytes returnControlRequest(std::uint8_t code);

// The take-over reads stream record 1 when the data stream does not poll it and no request is in
// progress; nothing is decoded from the answer.
inline const Bytes kReadRecord1Request{kwp::kReadDataByLocalIdentifier, 0xF0};
bool takeOverReadsRecord(bool readSet1, bool requestIdle);

// The slider position for an entry's value text: the number read with the user's decimal
// separator, rounded half to even, clamped into min..max (an inverted range counts as min alone).
// Throws ConvertError for a text that is not a number (empty before the stream decoded the entry,
// or "да"/"нет" of a bit parameter).
int positionFromValueText(const QString& text, QChar decimalSeparator, int min, int max);

// Holds StreamOn at 0 while an adjustment is exchanged, so the stream timer starts no read, and
// gives back the value it had before. Setting it to 1 instead would, when no stream ran, silence
// the keep-alive (it runs only while StreamOn is 0) and let the ECU end its session.
class StreamPause
{
public:
    explicit StreamPause(std::atomic<bool>& streamOn)
        : m_streamOn(streamOn), m_before(streamOn.exchange(false))
    {
    }
    ~StreamPause() { m_streamOn.store(m_before); }
    StreamPause(const StreamPause&) = delete;
    StreamPause& operator=(const StreamPause&) = delete;

private:
    std::atomic<bool>& m_streamOn;
    const bool m_before;
};

} // namespace ketrel

/*
 * Turns a slider position into the request that overrides one control item, and a value text back
 * into a slider position. adjustmentRequest takes its byte from adjustmentValueByte and passes on
 * an empty result, so a range without a scale yields no request. returnControlRequest hands back
 * the item named by the same identifier.
 */
#include "service/Adjustment.h"

#include "platform/NumberText.h"
#include "service/IoControl.h"

#include <cmath>
#include <iterator>

namespace ketrel
{

namespace
{

using io::kReturnControl;
using io::kShortTermAdjustment;
using kwp::kIoControlByLocalIdentifier;
constexpr std::int64_t kFullScale = 255;

} // namespace

QStringList adjustItemTexts()
{
    QStringList texts;
    for (const AdjustItem& item : kAdjustItems)
        texts << QString::fromUtf8(item.text);
    return texts;
}

std::optional<AdjustItem> adjustItem(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kAdjustItems)))
        return std::nullopt;
    return kAdjustItems[index];
}

std::optional<std::uint8_t> adjustmentValueByte(int position, std::int32_t min, std::int32_t max)
{
    // 64 bits: max - min spans up to 2^32 - 1 and position * 255 exceeds 32 bits.
    std::int64_t num = static_cast<std::int64_t>(position) * kFullScale;
    std::int64_t den = static_cast<std::int64_t>(max) - min;
    if (den == 0)
        return std::nullopt;
    // A positive divisor lets the remainder and half tests below work for one sign only.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    std::int64_t quotient = num / den;
    std::int64_t remainder = num % den;
    // Division truncates towards zero; this makes it round down, with the remainder in 0..den-1.
    // For -255 / 2, -127 remainder -1 becomes -128 remainder 1.
    if (remainder < 0) {
        --quotient;
        remainder += den;
    }
    const std::int64_t twice = 2 * remainder;
    // Position 1 over 0..2 gives 127 remainder 1, an exact half, and the odd 127 goes up to 128.
    // Position 3 gives 382 remainder 1, stays at the even 382 and is sent as 0x7E.
    if (twice > den || (twice == den && quotient % 2 != 0))
        ++quotient;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(quotient) & 0xFFu);
}

std::optional<Bytes> adjustmentRequest(std::uint8_t code, int position, std::int32_t min, std::int32_t max)
{
    const auto value = adjustmentValueByte(position, min, max);
    if (!value)
        return std::nullopt;
    return Bytes{kIoControlByLocalIdentifier, code, kShortTermAdjustment, *value};
}

Bytes returnControlRequest(std::uint8_t code)
{
    return {kIoControlByLocalIdentifier, code, kReturnControl};
}

bool takeOverReadsRecord(bool readSet1, bool requestIdle)
{
    return !readSet1 && requestIdle;
}

int positionFromValueText(const QString& text, QChar decimalSeparator, int min, int max)
{
    // Converted before the range is looked at, so a text that is not a number throws whatever the
    // limits are.
    const double rounded = roundHalfEven(textToNumber(text, decimalSeparator));
    if (max < min)
        max = min;
    // Clamped as a double: a value beyond int's range must not be converted first.
    if (rounded >= max)
        return max;
    if (rounded <= min)
        return min;
    return static_cast<int>(rounded);
}

} // namespace ketrel

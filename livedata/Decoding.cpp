/*
 * Turns the bytes of a polled record into display texts and decides what the value column shows of
 * them. decodeRecord goes through the table entries of one set, has decodeParameter work out each
 * text and stores it in the caller's ParamValueTexts. valueCellText then chooses between such a
 * text, dashes and leaving the cell alone, depending on the RecordChoice. Record bytes have to
 * pass through recordDataOf first, because entry positions count from the first data byte.
 */
#include "livedata/Decoding.h"

#include "link/KwpServices.h"
#include "livedata/LiveDataTiming.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>

namespace ketrel
{

QString notPolledText()
{
    return QStringLiteral("----");
}
QString yesText()
{
    return QStringLiteral("да");
}
QString noText()
{
    return QStringLiteral("нет");
}

QString IntToRBin32(std::int32_t value)
{
    // The unsigned copy keeps the bit pattern, so a negative number gives its two's complement
    // digits: -1 becomes 32 ones.
    const auto bits = static_cast<std::uint32_t>(value);
    QString text(32, QLatin1Char('0'));
    for (int k = 0; k < 32; ++k) {
        if (bits & (1u << k))
            text[k] = QLatin1Char('1');
    }
    return text;
}

const QString& ParamValueTexts::at(int number) const
{
    // The result is a reference, so the empty text has to outlive the call.
    static const QString kEmpty;
    if (number < 1 || number > kMaxParameterEntries)
        return kEmpty;
    return m_texts[static_cast<std::size_t>(number - 1)];
}

void ParamValueTexts::set(int number, const QString& text)
{
    if (number >= 1 && number <= kMaxParameterEntries)
        m_texts[static_cast<std::size_t>(number - 1)] = text;
}

std::optional<QString> decodeParameter(const ParameterEntry& entry, const Bytes& data, QChar decimalSeparator)
{
    const std::int32_t kind = entry.ParamKind;
    if (kind < kBitFlagFirst || kind > kWordValue)
        return std::nullopt;
    const std::int64_t first = entry.ParamPosition;
    // A word needs the byte after its position too: position 4 in four bytes of data works for a
    // byte value but gives an empty text for a word. The 64-bit sum cannot overflow for a 32-bit
    // position.
    const std::int64_t last = kind == kWordValue ? first + 1 : first;
    if (first < 1 || last > static_cast<std::int64_t>(data.size()))
        return QString();
    const std::uint8_t b = data[static_cast<std::size_t>(first - 1)];

    // The kind doubles as the bit's number, counted from 1 at the lowest bit: kind 3 with b = 4
    // looks at index 2 and gives yes.
    if (kind <= kBitFlagLast)
        return IntToRBin32(b)[kind - 1] == QLatin1Char('1') ? yesText() : noText();

    if (entry.ParamDivisor == 0)
        return QString();
    // Exact in 64 bits: a 32-bit difference would wrap for ranges spanning more than 2^31.
    const double range = static_cast<double>(static_cast<std::int64_t>(entry.ParamMax) - entry.ParamMin);
    const double min = entry.ParamMin;
    const double div = entry.ParamDivisor;
    double x;
    if (kind == kByteValue) {
        // 0..255 is spread over ParamMin..ParamMax before dividing: b = 51 with limits 0 and 1000
        // and divisor 10 gives 0.2, then 200, then 20.
        const double t = b / 255.0;
        x = range * t + min;
        x = x / div;
    } else {
        const std::uint8_t l = data[static_cast<std::size_t>(last - 1)];
        // Each byte is scaled by itself and the low one counts for a 256th: with limits 0 and 255
        // and divisor 1, the bytes 1 and 128 give 1 + 128 / 256 = 1.5.
        const double xh = (b / 255.0) * range + min;
        const double xl = (l / 255.0) * range + min;
        x = (xh + xl / 256.0) / div;
    }
    double rounded = roundToDecimals(x, entry.ParamDecimals);
    // Decimal counts far outside the double range overflow the rounding; the value then stands.
    if (!std::isfinite(rounded))
        rounded = x;
    return numberText(rounded, decimalSeparator);
}

namespace
{

template <class Store>
void decodeInto(const ParameterTable& table, int set, const Bytes& data, QChar decimalSeparator, Store store)
{
    const int last = std::min(table.count(), kDecodedEntries);
    for (int i = 1; i <= last; ++i) {
        const ParameterEntry& entry = table.entry(i);
        if (entry.ParamSet != set)
            continue;
        // An empty text is stored as well and wipes the old value; only nullopt skips the store.
        if (auto text = decodeParameter(entry, data, decimalSeparator))
            store(i, *text);
    }
}

} // namespace

void decodeRecord(const ParameterTable& table, int set, const Bytes& data, QChar decimalSeparator,
                  ParamValueTexts& values)
{
    decodeInto(table, set, data, decimalSeparator, [&](int i, const QString& t) { values.set(i, t); });
}

bool isPositiveRecordResponse(const Bytes& response)
{
    return kwp::parseResponse(response, kwp::kReadDataByLocalIdentifier).kind ==
           kwp::Response::Kind::Positive;
}

Bytes recordDataOf(const Bytes& response)
{
    // With no data left, entries of a known kind decode to empty texts instead of keeping old
    // ones.
    if (response.size() <= 2)
        return {};
    return Bytes(response.begin() + 2, response.end());
}

RecordChoice recordChoice(int itemIndex, RecordChoice previous)
{
    switch (itemIndex) {
    case 0:
        return {true, false};
    case 1:
        return {false, true};
    case 2:
        return {true, true};
    default:
        return previous;
    }
}

std::chrono::milliseconds streamInterval(RecordChoice choice)
{
    // A choice of neither record gets the one-record interval.
    return choice.readSet1 && choice.readSet2 ? kStreamIntervalBothRecords : kStreamIntervalOneRecord;
}

std::optional<QString> valueCellText(const ParameterEntry& entry, const QString& value, RecordChoice choice)
{
    bool mine = false;
    bool other = false;
    if (entry.ParamSet == 1) {
        mine = choice.readSet1;
        other = choice.readSet2;
    } else if (entry.ParamSet == 2) {
        mine = choice.readSet2;
        other = choice.readSet1;
    } else {
        return std::nullopt;
    }
    // The entry's own record wins over the other: with ParamSet 1, reading both records shows the
    // value, reading only the second shows dashes, and reading neither leaves the cell as it is.
    if (mine)
        return value;
    if (other)
        return notPolledText();
    return std::nullopt;
}

} // namespace ketrel

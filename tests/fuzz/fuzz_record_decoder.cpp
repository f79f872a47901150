// The record decoder over any table and any record bytes. The input builds the table: the set to
// decode, the decimal separator, the entry count, then per entry a flags byte that widens any field
// from one signed byte to four (kind, position, scale limits, divisor, decimals), and after the
// entries the read response whose data the record decoder gets.

#include "FuzzCheck.h"

#include "link/KwpServices.h"
#include "livedata/Decoding.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace ketrel;

namespace
{

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::int32_t small() { return std::int8_t(byte()); }
    std::int32_t wide()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(byte()) << (8 * i);
        return std::int32_t(v);
    }
    std::int32_t field(bool isWide) { return isWide ? wide() : small(); }
    // Small non-negative values fall on the record numbers 0..2, so entries meet the decoded set.
    std::int32_t set()
    {
        const std::int32_t v = small();
        return v >= 0 ? v % 3 : v;
    }
    Bytes rest() { return m_at < m_size ? Bytes(m_data + m_at, m_data + m_size) : Bytes(); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void checkValue(const ParameterEntry& e, const Bytes& data, const QString& text, QChar separator)
{
    if (text == QLatin1String("NAN") || text == QLatin1String("INF") || text == QLatin1String("-INF"))
        return;
    double value = 0;
    try {
        value = textToNumber(text, separator);
    } catch (const ConvertError&) {
        FUZZ_CHECK(false && "a decoded value does not read back as a number");
    }
    if (e.ParamDecimals < -3 || e.ParamDecimals > 15)
        return;
    // The scaled value lies between the scaled limits; rounding moves it by half a unit at most.
    const double min = e.ParamMin;
    const double max = e.ParamMax;
    const double div = e.ParamDivisor;
    double lo;
    double hi;
    if (e.ParamKind == kByteValue) {
        lo = std::min(min, max) / div;
        hi = std::max(min, max) / div;
    } else {
        lo = hi = (min + min / 256) / div;
        for (double a : {min, max}) {
            for (double b : {min, max}) {
                lo = std::min(lo, (a + b / 256) / div);
                hi = std::max(hi, (a + b / 256) / div);
            }
        }
    }
    if (lo > hi)
        std::swap(lo, hi);
    const double scale = std::max(std::fabs(lo), std::fabs(hi));
    const double tolerance = 0.5 * std::pow(10.0, -e.ParamDecimals) * (1 + 1e-9) + 1e-12 * scale;
    FUZZ_CHECK(value >= lo - tolerance && value <= hi + tolerance);
    (void)data;
}

void checkParameter(const ParameterEntry& e, const Bytes& data, QChar separator)
{
    const std::optional<QString> text = decodeParameter(e, data, separator);
    if (e.ParamKind < kBitFlagFirst || e.ParamKind > kWordValue) {
        FUZZ_CHECK(!text.has_value());
        return;
    }
    FUZZ_CHECK(text.has_value());
    const std::int64_t first = e.ParamPosition;
    const std::int64_t last = first + (e.ParamKind == kWordValue ? 1 : 0);
    if (first < 1 || last > std::int64_t(data.size())) {
        FUZZ_CHECK(text->isEmpty());
        return;
    }
    const std::uint8_t b = data[std::size_t(first - 1)];
    if (e.ParamKind <= kBitFlagLast) {
        FUZZ_CHECK(*text == ((b >> (e.ParamKind - 1)) & 1 ? yesText() : noText()));
        return;
    }
    if (e.ParamDivisor == 0) {
        FUZZ_CHECK(text->isEmpty());
        return;
    }
    FUZZ_CHECK(!text->isEmpty());
    checkValue(e, data, *text, separator);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    Input in(input, size);
    const std::int32_t set = in.set();
    const QChar separator = in.byte() & 1 ? QLatin1Char(',') : QLatin1Char('.');
    const int count = in.byte();

    ParameterTable table;
    for (int i = 0; i < count && !in.empty(); ++i) {
        const std::uint8_t flags = in.byte();
        ParameterEntry e;
        e.ParamKind = in.field(flags & 0x01);
        e.ParamPosition = in.field(flags & 0x02);
        e.ParamSet = in.set();
        e.ParamMin = in.field(flags & 0x04);
        e.ParamMax = in.field(flags & 0x04);
        e.ParamDivisor = in.field(flags & 0x08);
        e.ParamDecimals = in.field(flags & 0x10);
        FUZZ_CHECK(table.append(e));
    }

    const Bytes response = in.rest();
    const Bytes data = recordDataOf(response);
    FUZZ_CHECK(data.size() == (response.size() > 2 ? response.size() - 2 : 0));
    FUZZ_CHECK(std::equal(data.begin(), data.end(),
                          response.begin() +
                              std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(response.size()))));
    constexpr std::uint8_t kReadDataPositive = kwp::positiveResponse(kwp::kReadDataByLocalIdentifier);
    FUZZ_CHECK(isPositiveRecordResponse(response) == (!response.empty() && response[0] == kReadDataPositive));

    for (int i = 1; i <= table.count(); ++i)
        checkParameter(table.entry(i), data, separator);

    // Entries beyond the hundredth, of another record or of an undecoded kind keep their text.
    ParamValueTexts values;
    const auto sentinel = [](int i) { return QStringLiteral("#%1").arg(i); };
    const int marked = table.count() + 1;
    for (int i = 1; i <= marked; ++i)
        values.set(i, sentinel(i));
    decodeRecord(table, set, data, separator, values);
    // Beyond the table and the decoded hundred nothing can change; the last number stands for them.
    std::vector<int> numbers;
    for (int i = 1; i <= std::max(marked, kDecodedEntries) + 1; ++i)
        numbers.push_back(i);
    numbers.push_back(kMaxParameterEntries);
    for (int i : numbers) {
        const ParameterEntry& e = table.entry(i);
        std::optional<QString> expected;
        if (i <= kDecodedEntries && i <= table.count() && e.ParamSet == set)
            expected = decodeParameter(e, data, separator);
        FUZZ_CHECK(values.at(i) == expected.value_or(i <= marked ? sentinel(i) : QString()));
    }
    FUZZ_CHECK(values.at(0).isEmpty() && values.at(kMaxParameterEntries + 1).isEmpty());
    return 0;
}

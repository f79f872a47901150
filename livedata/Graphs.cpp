/*
 * Works out what a graph panel draws from the display text of its entry, not from the record
 * bytes, so that graph and text agree. graphFrame combines the text with a title, an axis and a
 * plotted value, while GraphHistory holds the points and is fed separately through push.
 */
#include "livedata/Graphs.h"

#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>

namespace ketrel
{

void GraphHistory::push(double y)
{
    if (m_y.empty()) {
        m_y.assign(kGraphPoints, y);
        return;
    }
    // The ranges overlap, so the copy must start at the old end; from the front, the first value
    // would spread over the whole history.
    std::copy_backward(m_y.begin(), m_y.end() - 1, m_y.end());
    m_y.front() = y;
}

std::optional<double> plotValue(const QString& text, QChar decimalSeparator)
{
    if (text == yesText())
        return 1.0;
    if (text == noText())
        return 0.0;
    // A text that is no number ends in ConvertError and, like a non-finite number, gives no point.
    try {
        const double y = textToNumber(text, decimalSeparator);
        if (std::isfinite(y))
            return y;
    } catch (const ConvertError&) {
    }
    return std::nullopt;
}

AxisRange axisRange(const ParameterEntry& entry, const QString& valueText)
{
    if (valueText == yesText() || valueText == noText())
        return {false, 0.0, 1.0};
    // Equal limits span nothing and fall through to automatic. Limits 0 and 1000 with divisor -10
    // give 0 and -100, ordered to -100..0.
    if (entry.ParamMin < entry.ParamMax && entry.ParamDivisor != 0) {
        const double a = static_cast<double>(entry.ParamMin) / entry.ParamDivisor;
        const double b = static_cast<double>(entry.ParamMax) / entry.ParamDivisor;
        // A negative divisor turns the limits round; the axis wants them ordered.
        return {false, std::min(a, b), std::max(a, b)};
    }
    return {};
}

GraphFrame graphFrame(const ParameterTable& table, const ParamValueTexts& values, int entry,
                      QChar decimalSeparator)
{
    return graphFrame(table, values.at(entry), entry, decimalSeparator);
}

GraphFrame graphFrame(const ParameterTable& table, const QString& valueText, int entry,
                      QChar decimalSeparator)
{
    const ParameterEntry& e = table.entry(entry);
    return {valueText, e.ParamTitle, axisRange(e, valueText), plotValue(valueText, decimalSeparator)};
}

RecordChoice graphRecords(const ParameterTable& table, const std::array<int, kGraphCount>& entries)
{
    RecordChoice choice;
    for (int entry : entries) {
        // An entry whose set is neither 1 nor 2 asks for no record.
        const int set = table.entry(entry).ParamSet;
        choice.readSet1 = choice.readSet1 || set == 1;
        choice.readSet2 = choice.readSet2 || set == 2;
    }
    return choice;
}

int graphSelection(int currentIndex, int itemCount)
{
    if (itemCount <= 0)
        return -1;
    // An index left over from a longer list, such as 5 among 3 items, falls back to the first
    // item.
    if (currentIndex < 0 || currentIndex >= itemCount)
        return 0;
    return currentIndex;
}

} // namespace ketrel

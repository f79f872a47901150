/*
 * Lays out a chart axis: its range, its ticks, their labels and the pixel for a value. Range and
 * ticks both rest on roundStep, and stepDecimals gives ticks and labels the same rounding.
 */
#include "livedata/ChartScale.h"

#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>

namespace ketrel
{

namespace
{

// Ticks computed as k × step land a hair beside the range's ends; this much of a step still counts.
constexpr double kStepSlack = 1e-9;
// Beyond this many ticks the range is no axis a person reads; the painter would only stall.
constexpr double kMaxTicks = 1000;

} // namespace

double roundStep(double span, int maxIntervals)
{
    // Negated so that NaN is caught along with zero and negative spans.
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    const double raw = span / std::max(1, maxIntervals);
    const double decade = powerOfTen(static_cast<int>(std::floor(std::log10(raw))));
    // A span of 70 in 10 intervals gives raw 7 and decade 1; 1, 2 and 5 all fall short, so the
    // step is 10.
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * decade * (1 + kStepSlack) >= raw)
            return m * decade;
    }
    return 10 * decade;
}

int stepDecimals(double step)
{
    if (!(step > 0) || !std::isfinite(step))
        return 0;
    // A step of 0.05 has a logarithm near -1.3, floored to -2, hence 2 decimals; 20 gives 0.
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + kStepSlack)));
}

std::vector<double> axisTicks(const ValueRange& range, int maxIntervals)
{
    const double span = range.max - range.min;
    if (!(span > 0) || !std::isfinite(span))
        return {range.min};
    const double step = roundStep(span, maxIntervals);
    const double first = std::ceil(range.min / step - kStepSlack);
    // In doubles 0.3 / 0.1 comes out just under 3, and without the slack the tick at 0.3 would be
    // lost.
    const double last = std::floor(range.max / step + kStepSlack);
    if (last - first > kMaxTicks)
        return {};
    const int decimals = stepDecimals(step);
    std::vector<double> ticks;
    for (double k = first; k <= last; ++k) {
        const double v = roundToDecimals(k * step, decimals);
        // Turns negative zero into plain zero.
        ticks.push_back(v == 0 ? 0.0 : v);
    }
    return ticks;
}

QString tickText(double value, double step, QChar decimalSeparator)
{
    const double v = roundToDecimals(value, stepDecimals(step));
    return numberText(v == 0 ? 0.0 : v, decimalSeparator);
}

ValueRange automaticAxisRange(const std::vector<double>& values, int maxIntervals)
{
    if (values.empty())
        return {0, 1};
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    double min = *lo;
    double max = *hi;
    // Equal values get some width: 50 becomes 45 to 55, and 0 becomes -1 to 1.
    if (min == max) {
        const double room = std::max(std::abs(min) / 10, 1.0);
        min -= room;
        max += room;
    }
    const double step = roundStep(max - min, maxIntervals);
    // Rounds outward to whole steps: 3 to 47 in 5 intervals has step 10 and gives 0 to 50.
    return {std::floor(min / step + kStepSlack) * step, std::ceil(max / step - kStepSlack) * step};
}

double valueToPixel(double value, const ValueRange& range, double top, double bottom, double inset)
{
    const double span = range.max - range.min;
    if (!(span > 0))
        return (top + bottom) / 2;
    // Pixels grow downward, so the minimum sits near the bottom. Values outside the range are not
    // clamped.
    return bottom - inset - (value - range.min) / span * (bottom - top - 2 * inset);
}

} // namespace ketrel

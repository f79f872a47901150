#pragma once

#include <QChar>
#include <QString>

#include <vector>

namespace ketrel
{

struct ValueRange {
    double min = 0;
    double max = 0;
    bool operator==(const ValueRange& o) const { return min == o.min && max == o.max; }
};

// The smallest step of 1, 2 or 5 × 10^n that divides span into at most maxIntervals parts.
double roundStep(double span, int maxIntervals);

// Digits after the separator that a multiple of step needs.
int stepDecimals(double step);

// The multiples of the round step that lie within the range, lowest first.
std::vector<double> axisTicks(const ValueRange& range, int maxIntervals);

// A tick's label: no thousands separator, no trailing zeros, rounded to the step's decimals.
QString tickText(double value, double step, QChar decimalSeparator);

// The range an automatic axis takes for its values: widened to whole steps, and around a flat
// line by a tenth of its size (at least 1), so that the line never sits on the border.
ValueRange automaticAxisRange(const std::vector<double>& values, int maxIntervals);

// The pixel row of a value with the range spread over [top + inset, bottom - inset], so that a
// line at either end of the range is drawn whole inside the plot.
double valueToPixel(double value, const ValueRange& range, double top, double bottom, double inset);

} // namespace ketrel

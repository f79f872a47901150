#pragma once

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"

#include <QChar>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace ketrel
{

// x runs 0..60 with the newest value at 0; only the y values move.
constexpr int kGraphPoints = 61;
constexpr int kGraphCount = 3;

class GraphHistory
{
public:
    bool isEmpty() const { return m_y.empty(); }
    void clear() { m_y.clear(); }
    // An empty history fills with 61 copies, so a new choice starts as a flat line; otherwise the
    // history moves one place towards the old end.
    void push(double y);
    // Index = x; empty or exactly kGraphPoints values.
    const std::vector<double>& values() const { return m_y; }

private:
    std::vector<double> m_y;
};

struct AxisRange {
    bool automatic = true;
    double min = 0;
    double max = 0;
    bool operator==(const AxisRange& o) const
    {
        return automatic == o.automatic && (automatic || (min == o.min && max == o.max));
    }
};

// What one graph panel shows at a tick for its chosen entry.
struct GraphFrame {
    QString label;
    QString title;
    AxisRange axis;
    // nullopt for a text that is not a number (nothing decoded yet, an entry above 100, no value):
    // the graph then stands still rather than invent a point.
    std::optional<double> y;
};

GraphFrame graphFrame(const ParameterTable& table, const ParamValueTexts& values, int entry,
                      QChar decimalSeparator);
GraphFrame graphFrame(const ParameterTable& table, const QString& valueText, int entry,
                      QChar decimalSeparator);

// "да" and "нет" plot as 1 and 0; other texts are read back with the separator they were written
// with.
std::optional<double> plotValue(const QString& text, QChar decimalSeparator);

// A fixed range from the scale limits when they are ordered and the divisor is usable, otherwise
// automatic; bit values always get 0..1.
AxisRange axisRange(const ParameterEntry& entry, const QString& valueText);

// The records the three chosen entries need, read 0xF0 first.
RecordChoice graphRecords(const ParameterTable& table, const std::array<int, kGraphCount>& entries);

// A selector without a choice takes its first item; without items there is nothing to show (-1).
int graphSelection(int currentIndex, int itemCount);

} // namespace ketrel

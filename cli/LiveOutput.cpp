/*
 * Lays out live values as text for a terminal and sums up a run in one progress line. Rows of
 * title and value become a list of lines that ends with the status, and InPlaceTable wraps such a
 * list in escape sequences that draw it over the previous one. The layout keeps no state;
 * InPlaceTable remembers only how many lines it drew last.
 */
#include "cli/LiveOutput.h"

#include <algorithm>
#include <cstdio>

namespace ketrel::cli
{

int displayWidth(const std::string& utf8)
{
    int width = 0;
    // A two-byte letter such as 0xC3 0xA9 counts once: 0xA9 & 0xC0 is 0x80, so the second byte is
    // skipped.
    for (char c : utf8) {
        // Continuation bytes of a sequence take no column of their own.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

namespace
{

// The first `columns` code points of the text, cut with "…" when it is longer, padded with spaces.
std::string fitted(const QString& text, int columns)
{
    if (columns <= 0)
        return {};
    // The ellipsis uses one of the columns: "Voltage" in 5 becomes "Volt…". The text is then never
    // longer than columns, which keeps the padding count below from going negative.
    QString t = text;
    if (t.size() > columns)
        t = t.left(columns - 1) + QChar(0x2026);
    return t.toStdString() + std::string(static_cast<std::size_t>(columns - t.size()), ' ');
}

} // namespace

std::vector<std::string> tableLines(const std::vector<std::pair<QString, QString>>& rows, int width,
                                    int height, const std::string& status)
{
    width = std::max(width, 20);
    // At least one line must remain beside the status, or the divisions by rowLines would fail.
    height = std::max(height, 2);
    const int rowLines = height - 1;
    const int count = static_cast<int>(rows.size());
    // Both divisions round up. With 25 rows and a height of 11, 10 lines are free, so 3 columns
    // are needed, and they hold 9, 9 and 7 rows.
    const int columns = std::max(1, (count + rowLines - 1) / rowLines);
    // Columns filled evenly rather than the last one left short.
    const int perColumn = std::max(1, (count + columns - 1) / columns);
    // With no rows this is 0, and only the status line is returned.
    const int linesUsed = std::min(count, perColumn);

    int valueWidth = 1;
    for (const auto& r : rows)
        valueWidth = std::max(valueWidth, static_cast<int>(r.second.size()));
    // Two spaces between title and value, three between table columns.
    const int cell = (width - 3 * (columns - 1)) / columns;
    // Values get at most half a cell so that titles keep some room. At width 80 with 3 columns a
    // cell is 24, values take up to 12 and titles up to 10.
    valueWidth = std::min(valueWidth, std::max(1, cell / 2));
    int longestTitle = 0;
    for (const auto& r : rows)
        longestTitle = std::max(longestTitle, static_cast<int>(r.first.size()));
    // Values stand next to their titles, not at the far edge of a wide terminal.
    const int titleWidth = std::max(0, std::min(longestTitle, cell - 2 - valueWidth));

    std::vector<std::string> lines(static_cast<std::size_t>(linesUsed));
    for (int i = 0; i < count; ++i) {
        // Rows run down a column before the next one starts. By the time a row of column 1 is
        // added, its line already holds the cell of column 0, so appending is enough.
        const int line = i % perColumn;
        const int column = i / perColumn;
        std::string& text = lines[static_cast<std::size_t>(line)];
        if (column > 0)
            text += "   ";
        const QString& value = rows[static_cast<std::size_t>(i)].second;
        const QString shownValue = value.size() > valueWidth ? value.left(valueWidth) : value;
        text += fitted(rows[static_cast<std::size_t>(i)].first, titleWidth) + "  " +
                std::string(static_cast<std::size_t>(valueWidth - shownValue.size()), ' ') +
                shownValue.toStdString();
    }
    for (std::string& text : lines) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
    }
    lines.push_back(fitted(QString::fromStdString(status), width));
    while (!lines.back().empty() && lines.back().back() == ' ')
        lines.back().pop_back();
    return lines;
}

std::string InPlaceTable::frame(const std::vector<std::string>& lines)
{
    std::string out;
    // The first frame must skip this, because terminals take a count of 0 as 1 and would move up a
    // line.
    if (m_drawn > 0)
        out += "\x1b[" + std::to_string(m_drawn) + "F";
    for (const std::string& line : lines)
        out += line + "\x1b[K\n";
    out += "\x1b[J";
    // This must equal the number of newlines just written, and nothing else may be printed between
    // frames, or the next one starts on the wrong line.
    m_drawn = lines.size();
    return out;
}

std::string progressText(std::chrono::steady_clock::duration elapsed, long rows, int linkLost,
                         int reconnected)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(rows) / seconds : 0.0;
    char text[128];
    std::snprintf(text, sizeof text, "%.1f s, %ld rows, %.2f rows/s, link lost %d, reconnected %d", seconds,
                  rows, rate, linkLost, reconnected);
    return text;
}

} // namespace ketrel::cli

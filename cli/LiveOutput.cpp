#include "cli/LiveOutput.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ketrel::cli
{

std::vector<int> liveEntries(const ParameterTable& table, RecordChoice records)
{
    std::vector<int> entries;
    for (int n = 1; n <= table.count(); ++n) {
        const int set = table.entry(n).ParamSet;
        if ((set == 1 && records.readSet1) || (set == 2 && records.readSet2))
            entries.push_back(n);
    }
    return entries;
}

QString liveCellText(const ParameterEntry& entry, const QString& value, RecordChoice readInRow)
{
    const bool read =
        (entry.ParamSet == 1 && readInRow.readSet1) || (entry.ParamSet == 2 && readInRow.readSet2);
    return read ? value : notPolledText();
}

std::string isoTimestamp(std::chrono::system_clock::time_point at)
{
    using namespace std::chrono;
    const auto sinceEpoch = at.time_since_epoch();
    const auto whole = duration_cast<seconds>(sinceEpoch);
    auto ms = duration_cast<milliseconds>(sinceEpoch - whole).count();
    std::time_t t = static_cast<std::time_t>(whole.count());
    if (ms < 0) {
        ms += 1000;
        --t;
    }
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    // No tm_gmtoff: the local fields read as UTC are ahead of the time by the offset.
    std::tm fields = local;
    const long offset = static_cast<long>(_mkgmtime(&fields) - t) / 60;
#else
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff / 60;
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long absOffset = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(ms),
                  offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

std::string secondsText(std::chrono::steady_clock::duration elapsed)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void CsvWriter::line(const std::vector<std::string>& fields)
{
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += ',';
        text += csvField(fields[i]);
    }
    text += '\n';
    m_out << text;
    m_out.flush();
}

void CsvWriter::header(const std::vector<QString>& titles)
{
    std::vector<std::string> fields{"time", "seconds"};
    for (const QString& t : titles)
        fields.push_back(t.toStdString());
    line(fields);
}

void CsvWriter::row(std::chrono::system_clock::time_point at, std::chrono::steady_clock::duration sinceStart,
                    const std::vector<QString>& cells)
{
    std::vector<std::string> fields{isoTimestamp(at), secondsText(sinceStart)};
    for (const QString& c : cells)
        fields.push_back(c.toStdString());
    line(fields);
}

int displayWidth(const std::string& utf8)
{
    int width = 0;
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
    height = std::max(height, 2);
    const int rowLines = height - 1;
    const int count = static_cast<int>(rows.size());
    const int columns = std::max(1, (count + rowLines - 1) / rowLines);
    // Columns filled evenly rather than the last one left short.
    const int perColumn = std::max(1, (count + columns - 1) / columns);
    const int linesUsed = std::min(count, perColumn);

    int valueWidth = 1;
    for (const auto& r : rows)
        valueWidth = std::max(valueWidth, static_cast<int>(r.second.size()));
    // Two spaces between title and value, three between table columns.
    const int cell = (width - 3 * (columns - 1)) / columns;
    valueWidth = std::min(valueWidth, std::max(1, cell / 2));
    int longestTitle = 0;
    for (const auto& r : rows)
        longestTitle = std::max(longestTitle, static_cast<int>(r.first.size()));
    // Values stand next to their titles, not at the far edge of a wide terminal.
    const int titleWidth = std::max(0, std::min(longestTitle, cell - 2 - valueWidth));

    std::vector<std::string> lines(static_cast<std::size_t>(linesUsed));
    for (int i = 0; i < count; ++i) {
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
    if (m_drawn > 0)
        out += "\x1b[" + std::to_string(m_drawn) + "F";
    for (const std::string& line : lines)
        out += line + "\x1b[K\n";
    out += "\x1b[J";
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

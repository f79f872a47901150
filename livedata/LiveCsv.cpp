/*
 * Turns decoded parameter values into CSV text. The entry numbers from liveEntries fix the
 * columns: titles and row cells are both built from such a list, so header and rows line up only
 * when the caller passes the same list to both. A record's answer is first decoded into the row's
 * values, and the cells are then picked from these according to which records were read. CsvWriter
 * puts two time columns in front of the cells, quotes where needed and flushes line by line.
 */
#include "livedata/LiveCsv.h"

#include <cstdio>
#include <ctime>

namespace ketrel
{

std::vector<int> liveEntries(const ParameterTable& table, RecordChoice records)
{
    std::vector<int> entries;
    // Entry numbers start at 1, so count() itself is included. An entry whose set is neither 1 nor
    // 2 gets no column.
    for (int n = 1; n <= table.count(); ++n) {
        const int set = table.entry(n).ParamSet;
        if ((set == 1 && records.readSet1) || (set == 2 && records.readSet2))
            entries.push_back(n);
    }
    return entries;
}

std::vector<QString> liveTitles(const ParameterTable& table, const std::vector<int>& entries)
{
    std::vector<QString> titles;
    titles.reserve(entries.size());
    for (int n : entries)
        titles.push_back(table.entry(n).ParamTitle);
    return titles;
}

QString liveCellText(const ParameterEntry& entry, const QString& value, RecordChoice readInRow)
{
    // The value may still hold the text of an earlier read, so the row's own flags decide, not
    // whether the text is empty.
    const bool read =
        (entry.ParamSet == 1 && readInRow.readSet1) || (entry.ParamSet == 2 && readInRow.readSet2);
    return read ? value : notPolledText();
}

std::vector<QString> liveRowCells(const ParameterTable& table, const std::vector<int>& entries,
                                  const ParamValueTexts& values, RecordChoice readInRow)
{
    std::vector<QString> out;
    out.reserve(entries.size());
    for (int n : entries)
        out.push_back(liveCellText(table.entry(n), values.at(n), readInRow));
    return out;
}

bool takeRecordForRow(const ParameterTable& table, int set, const Bytes& answer, bool linkUp,
                      ParamValueTexts& values)
{
    // Returning before the decode leaves the values of earlier reads as they were.
    if (!linkUp || answer.empty())
        return false;
    decodeRecord(table, set, recordDataOf(answer), kLiveDecimalSeparator, values);
    return true;
}

std::string isoTimestamp(std::chrono::system_clock::time_point at)
{
    using namespace std::chrono;
    const auto sinceEpoch = at.time_since_epoch();
    const auto whole = duration_cast<seconds>(sinceEpoch);
    auto ms = duration_cast<milliseconds>(sinceEpoch - whole).count();
    std::time_t t = static_cast<std::time_t>(whole.count());
    // duration_cast cuts toward zero, so a time before 1970 leaves a negative rest: -0.25 s gives
    // t = 0 and ms = -250, which becomes t = -1 and ms = 750.
    if (ms < 0) {
        ms += 1000;
        --t;
    }
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    // No tm_gmtoff: the local fields read as UTC are ahead of the time by the offset.
    std::tm fields = local;
    // _mkgmtime may rewrite the structure it gets, hence the copy; local is still needed for the
    // date. Three hours ahead of UTC gives 10800 / 60 = 180 minutes.
    const long offset = static_cast<long>(_mkgmtime(&fields) - t) / 60;
#else
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff / 60;
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The sign is printed on its own, so the parts must be positive: -210 minutes gives 3 and 30,
    // printed as -03:30.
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
    // The rest is padded to three digits: 12005 ms gives 12.005, where an unpadded 5 would read as
    // half a second.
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
        // The additional quote goes in before the original one, so a"b comes out as "a""b".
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
    // Flushing here brings a failed write into the stream's state at once, so a caller that checks
    // right after a row learns of it for that row.
    m_out.flush();
}

void CsvWriter::header(const std::vector<QString>& titles)
{
    // These two names stand over the two time fields that row() puts first; change both together.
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

} // namespace ketrel

#pragma once

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "platform/Bytes.h"

#include <QChar>
#include <QString>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

// The live-data CSV that both front ends write: the columns, the cells of a row and the writer.

namespace ketrel
{

// The entries of the chosen records, in file order: the columns of the CSV and the CLI table's rows.
std::vector<int> liveEntries(const ParameterTable& table, RecordChoice records);
std::vector<QString> liveTitles(const ParameterTable& table, const std::vector<int>& entries);

// The text of an entry in one row: its latest decoded value when its record was read in that row,
// "----" when it was not (not chosen, or the link was lost before or during the read).
QString liveCellText(const ParameterEntry& entry, const QString& value, RecordChoice readInRow);
std::vector<QString> liveRowCells(const ParameterTable& table, const std::vector<int>& entries,
                                  const ParamValueTexts& values, RecordChoice readInRow);

// A file read on another machine must not depend on the regional settings of the one that wrote it.
constexpr QChar kLiveDecimalSeparator = QLatin1Char('.');

// Takes a record's answer, as the read left it, into a row's values: true when it counts as read.
// A row shows only records that came: the window decodes a refusal too, but keeps no row of it.
bool takeRecordForRow(const ParameterTable& table, int set, const Bytes& answer, bool linkUp,
                      ParamValueTexts& values);

// ISO 8601 local time with milliseconds and the offset from UTC: 2026-12-25T03:04:05.678+03:00.
std::string isoTimestamp(std::chrono::system_clock::time_point at);
// Seconds with three decimals and a point: 12.345.
std::string secondsText(std::chrono::steady_clock::duration elapsed);

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes doubled.
std::string csvField(const std::string& text);

// One row per tick, flushed as written, so that whatever ends the program loses at most the row in
// flight. The caller checks the stream's state for write errors.
class CsvWriter
{
public:
    explicit CsvWriter(std::ostream& out) : m_out(out) {}
    void header(const std::vector<QString>& titles);
    void row(std::chrono::system_clock::time_point at, std::chrono::steady_clock::duration sinceStart,
             const std::vector<QString>& cells);

private:
    void line(const std::vector<std::string>& fields);
    std::ostream& m_out;
};

} // namespace ketrel

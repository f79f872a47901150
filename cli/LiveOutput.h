#pragma once

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"

#include <QString>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace ketrel::cli
{

// The entries of the chosen records, in file order: the columns of the CSV and the table's rows.
std::vector<int> liveEntries(const ParameterTable& table, RecordChoice records);

// The text of an entry in one row: its latest decoded value when its record was read in that row,
// "----" when it was not (not chosen, or the link was lost before or during the read).
QString liveCellText(const ParameterEntry& entry, const QString& value, RecordChoice readInRow);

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

// Code points of UTF-8 text: the columns it takes on a terminal, for the Latin and Cyrillic texts of
// the parameter file.
int displayWidth(const std::string& utf8);

// The compact table for a terminal of width x height: "title  value" rows, in as many columns as it
// takes to fit height - 1 lines (the last line is the status); titles are cut with "…" to fit the
// width. Never more lines than height, and none wider than width.
std::vector<std::string> tableLines(const std::vector<std::pair<QString, QString>>& rows, int width,
                                    int height, const std::string& status);

// Redraws the table where it stands: back up over the lines drawn last time, rewrite each line, clear
// what is left below. The first frame simply prints.
class InPlaceTable
{
public:
    std::string frame(const std::vector<std::string>& lines);

private:
    std::size_t m_drawn = 0;
};

// "12.3 s, 61 rows, 4.96 rows/s, link lost 1, reconnected 1"
std::string progressText(std::chrono::steady_clock::duration elapsed, long rows, int linkLost,
                         int reconnected);

} // namespace ketrel::cli

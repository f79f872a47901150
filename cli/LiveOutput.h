#pragma once

// The CSV itself is the live-data layer's, shared with the window.
#include "livedata/LiveCsv.h"

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace ketrel::cli
{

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

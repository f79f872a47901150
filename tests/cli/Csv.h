/*
 * Splits CSV text into rows of fields in one pass, tracking whether it is inside quotes, and reads
 * a whole file into one string.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ketrel::test
{

// Rows of an RFC 4180 file, written out here rather than taken from the writer under test.
inline std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // Set while text since the last row end is pending, so a final row without a newline is kept
    // and a trailing newline adds no empty row.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            // A doubled quote inside quotes is one literal quote: "a""b" gives a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

inline std::string readText(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace ketrel::test

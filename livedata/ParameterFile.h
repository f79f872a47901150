#pragma once

#include "platform/Bytes.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ketrel
{

// Shared by the program and by every tool that writes parameter files: changing it orphans all
// installed files.
constexpr std::uint8_t kParameterFileKey = 0x5C;

inline const char* const kParameterFileName = "tarvo.dli";

// The loader's buffer holds 1,000,000 bytes, and the line-end test at the last byte needs one
// zero byte after the data.
constexpr int kMaxParameterFileSize = 999'999;
constexpr int kMaxParameterEntries = 1000;

constexpr int kBitFlagFirst = 1;
constexpr int kBitFlagLast = 8;
constexpr int kByteValue = 9;
constexpr int kWordValue = 10;

// Exclusive-or with the key: the same operation scrambles and unscrambles.
Bytes scrambleParameterFile(const Bytes& plain);
Bytes unscrambleParameterFile(const Bytes& scrambled);

struct ParameterEntry {
    QString ParamName;
    QString ParamTitle;
    std::int32_t ParamPosition = 0;
    std::int32_t ParamKind = 0;
    std::int32_t ParamSet = 0;
    std::int32_t ParamMin = 0;
    std::int32_t ParamMax = 0;
    std::int32_t ParamDivisor = 0;
    std::int32_t ParamDecimals = 0;
};

// Entries numbered from 1 in file order. Any number without an entry, also outside 1..1000,
// reads as an all-empty, all-zero entry, so fixed entry numbers are safe on a short file.
class ParameterTable
{
public:
    int count() const { return static_cast<int>(m_entries.size()); }
    const ParameterEntry& entry(int number) const;
    // Refuses (returns false) beyond kMaxParameterEntries.
    bool append(const ParameterEntry& entry);

private:
    std::vector<ParameterEntry> m_entries;
};

struct ParameterFileError {
    enum class Kind {
        NotAnInteger,   // a numeric line that does not convert
        FileTooLarge,   // more than kMaxParameterFileSize bytes: nothing is parsed
        TooManyEntries, // a marker after entry 1000: the first 1000 stay loaded
    };
    Kind kind = Kind::NotAnInteger;
    int line = 0;      // 1-based line of the offending field or marker; 0 for the file as a whole
    QString fieldText; // the text that failed to convert

    // The text shown to the user, as the top-level error handler shows a conversion error.
    QString text() const;
};

struct ParameterFileParse {
    ParameterTable table;                    // the entries completed before any error
    std::optional<ParameterFileError> error; // loading ends at the first one
};

// The loader's byte-by-byte parse of the unscrambled text.
ParameterFileParse parseParameterFile(const Bytes& plain);

// Platform integer conversion: leading spaces and one sign, then decimal digits only, within
// 32 bits. Anything else, trailing blanks included, fails.
std::optional<std::int32_t> toInt32(const QString& text);

// The file is only looked for in the given directory (the working directory at start-up), never
// beside the executable. Empty when there is no such regular file.
QString findParameterFile(const QString& directory);

class FileOpenError : public std::runtime_error
{
public:
    explicit FileOpenError(const QString& text);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// Read whole and closed at once; reads at most one byte beyond kMaxParameterFileSize, which is
// enough for the parse to refuse the file. Throws FileOpenError.
Bytes readParameterFile(const QString& path);

} // namespace ketrel

// The parameter-file loader over any bytes. The first input byte's low bit says whether the rest is
// a scrambled file (as installed) or already plain text; the next bit whether the file written back
// from the table ends its last line.

#include "FuzzCheck.h"

#include "livedata/Decoding.h"
#include "livedata/ParameterFile.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace ketrel;

namespace
{

void appendText(Bytes& out, const QString& text)
{
    const Bytes bytes = unicodeToCp1251(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendLine(Bytes& out, const QString& text)
{
    appendText(out, text);
    out.push_back('\r');
    out.push_back('\n');
}

// The file a writer would make for the table; loading it must give the same table back. The last
// line may go without its line end, as in a file written by hand.
Bytes canonicalFile(const ParameterTable& table, bool lastLineEnd)
{
    Bytes out;
    for (int i = 1; i <= table.count(); ++i) {
        const ParameterEntry& e = table.entry(i);
        out.push_back(e.ParamSet == 1 ? '@' : '!');
        appendLine(out, e.ParamName);
        appendLine(out, e.ParamTitle);
        appendText(out, QString::number(e.ParamPosition));
        if (e.ParamKind == kWordValue) {
            out.push_back('-');
        } else if (e.ParamKind != kByteValue) {
            out.push_back('.');
            out.push_back(std::uint8_t(e.ParamKind + 48));
        }
        out.push_back('\r');
        out.push_back('\n');
        if (e.ParamKind > kBitFlagLast) {
            for (std::int32_t v : {e.ParamMin, e.ParamMax, e.ParamDivisor, e.ParamDecimals})
                appendLine(out, QString::number(v));
        }
    }
    if (!lastLineEnd && !out.empty())
        out.resize(out.size() - 2);
    return out;
}

bool sameEntry(const ParameterEntry& a, const ParameterEntry& b)
{
    return a.ParamName == b.ParamName && a.ParamTitle == b.ParamTitle && a.ParamPosition == b.ParamPosition &&
           a.ParamKind == b.ParamKind && a.ParamSet == b.ParamSet && a.ParamMin == b.ParamMin &&
           a.ParamMax == b.ParamMax && a.ParamDivisor == b.ParamDivisor && a.ParamDecimals == b.ParamDecimals;
}

int lineCount(const Bytes& plain)
{
    int lines = 1;
    for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
        if (plain[i] == '\r' && plain[i + 1] == '\n')
            ++lines;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool scrambled = input[0] & 1;
    const Bytes file(input + 1, input + size);
    const Bytes plain = scrambled ? unscrambleParameterFile(file) : file;
    FUZZ_CHECK(scrambleParameterFile(unscrambleParameterFile(file)) == file);

    const ParameterFileParse parse = parseParameterFile(plain);
    const ParameterTable& table = parse.table;

    const auto markers =
        std::count_if(plain.begin(), plain.end(), [](std::uint8_t b) { return b == '@' || b == '!'; });
    FUZZ_CHECK(table.count() <= kMaxParameterEntries);
    FUZZ_CHECK(table.count() <= markers);
    for (int i = 1; i <= table.count(); ++i) {
        const ParameterEntry& e = table.entry(i);
        FUZZ_CHECK(e.ParamSet == 1 || e.ParamSet == 2);
        // A single suffix character gives the kind, so it stays within one byte's reach.
        FUZZ_CHECK(e.ParamKind >= -48 && e.ParamKind <= 255 - 48);
        if (e.ParamKind <= kBitFlagLast)
            FUZZ_CHECK(e.ParamMin == 0 && e.ParamMax == 0 && e.ParamDivisor == 0 && e.ParamDecimals == 0);
    }
    // Numbers outside the table read as the empty entry rather than past the end.
    for (int outside : {0, -1, table.count() + 1, kMaxParameterEntries + 1})
        FUZZ_CHECK(table.entry(outside).ParamKind == 0 && table.entry(outside).ParamName.isEmpty());

    if (parse.error) {
        const ParameterFileError& error = *parse.error;
        FUZZ_CHECK(!error.text().isEmpty());
        switch (error.kind) {
        case ParameterFileError::Kind::NotAnInteger:
            FUZZ_CHECK(!toInt32(error.fieldText).has_value());
            FUZZ_CHECK(error.line >= 1 && error.line <= lineCount(plain));
            break;
        case ParameterFileError::Kind::TooManyEntries:
            FUZZ_CHECK(table.count() == kMaxParameterEntries);
            FUZZ_CHECK(error.line >= 1 && error.line <= lineCount(plain));
            break;
        case ParameterFileError::Kind::FileTooLarge:
            FUZZ_CHECK(plain.size() > std::size_t(kMaxParameterFileSize) && table.count() == 0);
            break;
        }
    }

    const ParameterFileParse again = parseParameterFile(canonicalFile(table, input[0] & 2));
    FUZZ_CHECK(!again.error.has_value());
    FUZZ_CHECK(again.table.count() == table.count());
    for (int i = 1; i <= table.count(); ++i)
        FUZZ_CHECK(sameEntry(again.table.entry(i), table.entry(i)));

    // Whatever loads is decoded at the next stream tick; any table must decode safely.
    Bytes record(40);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = std::uint8_t(i * 37 + size);
    ParamValueTexts values;
    decodeRecord(table, 1, record, QLatin1Char(','), values);
    decodeRecord(table, 2, record, QLatin1Char(','), values);
    return 0;
}

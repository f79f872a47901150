/*
 * Finds, reads, unscrambles and parses a parameter file into a table of entries. The steps are
 * separate calls: the path goes to readParameterFile, its bytes through unscrambleParameterFile,
 * and the result to parseParameterFile, which returns the table and the first error, if there is
 * one. The parser moves one 1-based cursor over a Buffer, and the field readers advance it by
 * reference, so the order of the reads is the order of the lines. An entry is a marker with the
 * name, a title, a position and, for kinds above 8, four more numbers.
 */
#include "livedata/ParameterFile.h"

#include "platform/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace ketrel
{

namespace
{

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// The loader's view of its buffer: bytes 1..n, zero after them, so the line-end test at the last
// byte finds no pair; nothing outside the data is ever touched.
class Buffer
{
public:
    // Only a reference is kept, so the data must outlive the Buffer.
    explicit Buffer(const Bytes& data) : m_data(data), m_size(static_cast<long>(data.size())) {}

    long size() const { return m_size; }
    std::uint8_t at(long i) const
    {
        return i >= 1 && i <= m_size ? m_data[static_cast<std::size_t>(i - 1)] : 0;
    }
    bool lineEndAt(long i) const { return at(i) == kCr && at(i + 1) == kLf; }

    // A field always takes the byte under the cursor and runs to the next CR LF or the end of the
    // data. One that would start beyond the data is empty: the zero filling is no character.
    Bytes readField(long& p, bool stopAtSuffix) const
    {
        Bytes text;
        if (p > m_size)
            return text;
        for (;;) {
            // The first byte is taken before any test, so a leading minus belongs to the number:
            // "-5-" yields "-5" and leaves the cursor on the second minus, the suffix.
            text.push_back(at(p));
            ++p;
            if (lineEndAt(p) || p > m_size)
                break;
            if (stopAtSuffix && (at(p) == '-' || at(p) == '.'))
                break;
        }
        return text;
    }

    // Does nothing at the end of the data, where the last line may lack its CR LF.
    void skipLineEnd(long& p) const
    {
        if (lineEndAt(p))
            p += 2;
    }

    int lineOf(long p) const
    {
        int line = 1;
        const long end = std::min(p, m_size + 1);
        for (long i = 1; i + 1 < end; ++i) {
            if (lineEndAt(i))
                ++line;
        }
        return line;
    }

private:
    const Bytes& m_data;
    long m_size;
};

Bytes xorWithKey(const Bytes& in)
{
    Bytes out(in);
    for (auto& b : out)
        b ^= kParameterFileKey;
    return out;
}

} // namespace

Bytes scrambleParameterFile(const Bytes& plain)
{
    return xorWithKey(plain);
}
Bytes unscrambleParameterFile(const Bytes& scrambled)
{
    return xorWithKey(scrambled);
}

const ParameterEntry& ParameterTable::entry(int number) const
{
    // Static, so the reference returned for a missing number stays valid. A reference to a real
    // entry lasts only until the next append, which may move the vector's storage.
    static const ParameterEntry kEmpty;
    if (number < 1 || number > count())
        return kEmpty;
    return m_entries[static_cast<std::size_t>(number - 1)];
}

bool ParameterTable::append(const ParameterEntry& entry)
{
    if (count() >= kMaxParameterEntries)
        return false;
    m_entries.push_back(entry);
    return true;
}

QString ParameterFileError::text() const
{
    switch (kind) {
    case Kind::NotAnInteger:
        return QStringLiteral("'%1' is not a valid integer value").arg(fieldText);
    case Kind::FileTooLarge:
        return QStringLiteral("Файл настроек больше %1 байт").arg(kMaxParameterFileSize);
    case Kind::TooManyEntries:
        return QStringLiteral("В файле настроек больше %1 параметров").arg(kMaxParameterEntries);
    }
    return {};
}

std::optional<std::int32_t> toInt32(const QString& text)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text, blanks alone or a bare sign are not numbers.
    if (i == n)
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" converts, "2147483648" does not. The
    // negation is done in 64 bits because the result does not fit in 32.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Testing after each digit keeps value within the limit, so the 64-bit product cannot
        // overflow however many digits follow.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

ParameterFileParse parseParameterFile(const Bytes& plain)
{
    ParameterFileParse result;
    if (plain.size() > static_cast<std::size_t>(kMaxParameterFileSize)) {
        result.error = ParameterFileError{ParameterFileError::Kind::FileTooLarge, 0, {}};
        return result;
    }
    const Buffer buf(plain);

    // Converts one field. On failure it fills in result.error, with the line found from where the
    // field began, as the cursor has already moved on; the caller then only has to return.
    auto numberField = [&](long start, const Bytes& bytes, std::int32_t& out) -> bool {
        const QString text = cp1251ToUnicode(bytes);
        const auto value = toInt32(text);
        if (!value) {
            result.error =
                ParameterFileError{ParameterFileError::Kind::NotAnInteger, buf.lineOf(start), text};
            return false;
        }
        out = *value;
        return true;
    };

    long p = 1;
    // The body runs once even for empty data: at(1) gives 0, the cursor moves on and the parse
    // ends with an empty table and no error.
    do {
        const std::uint8_t c = buf.at(p);
        // Text between entries is passed over byte by byte until a marker turns up, and continue
        // still goes through the loop's condition.
        if (c != '@' && c != '!') {
            ++p;
            continue;
        }
        if (result.table.count() >= kMaxParameterEntries) {
            result.error = ParameterFileError{ParameterFileError::Kind::TooManyEntries, buf.lineOf(p), {}};
            return result;
        }
        ParameterEntry e;
        e.ParamSet = c == '@' ? 1 : 2;

        const Bytes name = buf.readField(p, false);
        // The field's first byte is the marker, so it is never empty here and the name starts one
        // byte in: "@ABC" gives "ABC".
        e.ParamName = cp1251ToUnicode(name.data() + 1, name.size() - 1);
        buf.skipLineEnd(p);
        e.ParamTitle = cp1251ToUnicode(buf.readField(p, false));
        buf.skipLineEnd(p);

        // The suffix of the position line chooses the kind: "12" is a byte value at 12, "12-" a
        // word value, and "12.3" has kind 3, the digit less the code of '0'.
        e.ParamKind = kByteValue;
        const long positionStart = p;
        const Bytes position = buf.readField(p, true);
        const std::uint8_t suffix = buf.at(p);
        if (suffix == '-')
            e.ParamKind = kWordValue;
        else if (suffix == '.')
            e.ParamKind = static_cast<std::int32_t>(buf.at(p + 1)) - 48;
        // Only the one character after the point counts; the rest of the line is passed over so
        // that the cursor ends on the CR.
        if (suffix == '-' || suffix == '.') {
            do {
                ++p;
            } while (!(buf.lineEndAt(p) || p > buf.size()));
        }
        // Without a suffix the cursor stands on the CR (or past the data) and is not tested.
        p += 2;
        if (!numberField(positionStart, position, e.ParamPosition))
            return result;

        // Kinds up to 8 have no such lines, and their four columns stay 0. The others are read in
        // exactly this order, one number to a line.
        if (e.ParamKind > kBitFlagLast) {
            for (std::int32_t* column : {&e.ParamMin, &e.ParamMax, &e.ParamDivisor, &e.ParamDecimals}) {
                const long start = p;
                const Bytes field = buf.readField(p, false);
                buf.skipLineEnd(p);
                if (!numberField(start, field, *column))
                    return result;
            }
        }
        // Reached only with all numbers converted, so a broken entry does not get into the table.
        // The result needs no test, as the count was checked at the marker.
        result.table.append(e);
    } while (p < buf.size());
    return result;
}

QString findParameterFile(const QString& directory)
{
    const QFileInfo info(QDir(directory), QString::fromLatin1(kParameterFileName));
    return info.isFile() ? info.filePath() : QString();
}

// The message is kept twice: what() gives it as UTF-8, text() as the QString.
FileOpenError::FileOpenError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}

Bytes readParameterFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray data = file.read(static_cast<qint64>(kMaxParameterFileSize) + 1);
    file.close();
    return Bytes(data.begin(), data.end());
}

} // namespace ketrel

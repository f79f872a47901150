/*
 * Converts characters and whole texts between Windows-1251 bytes and UTF-16. ASCII and the main
 * Cyrillic block go by arithmetic, the 64 bytes between them by a table. Decoding indexes that
 * table by byte, while encoding searches a copy of it sorted by code unit and built on first use.
 * Encoding and the membership test share one lookup, so they agree on what the code page holds.
 */
#include "platform/Cp1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ketrel
{

namespace
{

// 0x80 to 0xBF; below is ASCII, above is U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kHighTable = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Bytes 0xC0 to 0xFF and the 64 letters run in step, so one offset converts both ways. U+0401 and
// U+0451 lie outside that run and go through the table.
constexpr std::uint8_t kCyrillicFirstByte = 0xC0;
constexpr char16_t kCyrillicFirst = 0x0410;
constexpr char16_t kCyrillicLast = 0x044F;
constexpr std::uint8_t kMissing = '?';

using ReverseEntry = std::pair<char16_t, std::uint8_t>;

std::array<ReverseEntry, 64> makeReverseTable()
{
    std::array<ReverseEntry, 64> table{};
    for (std::size_t i = 0; i < kHighTable.size(); ++i)
        table[i] = {kHighTable[i], static_cast<std::uint8_t>(0x80 + i)};
    // The binary search in lookUp needs this order. The code units are all different, so the byte
    // never decides it.
    std::sort(table.begin(), table.end());
    return table;
}

const std::array<ReverseEntry, 64>& reverseTable()
{
    static const std::array<ReverseEntry, 64> table = makeReverseTable();
    return table;
}

// Gives false for characters outside the code page.
bool lookUp(char16_t unit, std::uint8_t& byte)
{
    if (unit < 0x80) {
        byte = static_cast<std::uint8_t>(unit);
        return true;
    }
    if (unit >= kCyrillicFirst && unit <= kCyrillicLast) {
        // U+0416 is 6 past the first letter and becomes 0xC6.
        byte = static_cast<std::uint8_t>(kCyrillicFirstByte + (unit - kCyrillicFirst));
        return true;
    }
    const auto& table = reverseTable();
    const auto it = std::lower_bound(table.begin(), table.end(), unit,
                                     [](const ReverseEntry& e, char16_t u) { return e.first < u; });
    // The search gives the first entry not below the unit, which may be a greater one: U+00A1
    // lands on U+00A4. On failure the byte stays untouched.
    if (it == table.end() || it->first != unit)
        return false;
    byte = it->second;
    return true;
}

} // namespace

QChar cp1251ToUnicode(std::uint8_t byte)
{
    if (byte < 0x80)
        return QChar(static_cast<char16_t>(byte));
    if (byte >= kCyrillicFirstByte)
        return QChar(static_cast<char16_t>(kCyrillicFirst + (byte - kCyrillicFirstByte)));
    return QChar(kHighTable[byte - 0x80]);
}

QString cp1251ToUnicode(const std::uint8_t* data, std::size_t length)
{
    QString text;
    if (!data)
        return text;
    text.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i)
        text.append(cp1251ToUnicode(data[i]));
    return text;
}

QString cp1251ToUnicode(const Bytes& bytes)
{
    return cp1251ToUnicode(bytes.data(), bytes.size());
}

bool isCp1251Char(QChar ch)
{
    std::uint8_t ignored = 0;
    return lookUp(ch.unicode(), ignored);
}

std::uint8_t unicodeToCp1251(QChar ch)
{
    std::uint8_t byte = kMissing;
    // A real question mark gives the same byte as a missing character; isCp1251Char tells them
    // apart.
    return lookUp(ch.unicode(), byte) ? byte : kMissing;
}

Bytes unicodeToCp1251(const QString& text)
{
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A surrogate pair is one character in two units, so both are consumed for one '?'. A lone
        // surrogate falls through and becomes '?' in the lookup.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes.push_back(kMissing);
            ++i;
            continue;
        }
        bytes.push_back(unicodeToCp1251(ch));
    }
    return bytes;
}

} // namespace ketrel

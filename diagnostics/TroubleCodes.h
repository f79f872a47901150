#pragma once

#include "platform/Bytes.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace ketrel
{

// The protocol choice of RadioGroup1; only item 1 selects Korea, any other index Obd full.
enum class TroubleCodeVariant { ObdFull, Korea };

TroubleCodeVariant troubleCodeVariant(int radioItemIndex);

Bytes troubleCodeReadRequest(TroubleCodeVariant variant);
// The clear response is never examined: the read that follows shows what the unit still holds.
Bytes troubleCodeClearRequest(TroubleCodeVariant variant);
// Follows the choice, not the response's service byte (a 0x58 answer read as Korea has 4-byte records).
std::size_t troubleCodeRecordLength(TroubleCodeVariant variant);

// 0x58, 0x59 and 0x7F, whichever request was sent.
bool isAcceptedTroubleCodeResponse(const Bytes& response);

// Two upper-case hex digits per byte, high byte first: 0xC1 0x2A gives "C12A".
QString troubleCodeText(std::uint8_t high, std::uint8_t low);

inline const QString kTroubleCodesNotConfirmed = QStringLiteral("Запрос не подтвержден..");
inline const QString kTroubleCodesSeparator = QString(58, QLatin1Char('-'));
inline const QString kNoTroubleCodes = QStringLiteral("Ошибок не обнаружено..");
inline const QString kTroubleCodeCountPrefix = QStringLiteral("Количество обноруженных ошибок: ");
inline const QString kUnknownTroubleCode = QStringLiteral(" : Неизвестная ошибка");

// Every place the code text stands in the file gives one line "P<code> : <description>", in file
// order, matches inside other entries' descriptions included; no place at all gives the unknown line.
// The description starts at the first space from the third byte after the code text on (the search
// crosses line ends) and ends before the next CR LF. Where the file ends first, the description is
// what the file still holds: no space left gives an empty description, no CR LF runs it to the end.
QStringList troubleCodeDescriptionLines(std::uint8_t high, std::uint8_t low, const Bytes& fileBytes);

enum class TroubleCodeOutcome {
    NotConfirmed, // empty or unexpected response: the handler shows kTroubleCodesNotConfirmed
    NoCodes,
    CodesListed,
};

// One read response taken apart so that the handler can repaint the list after every record.
// A count byte may announce more records than the response holds (every 0x7F response does, its
// second byte being the rejected service): the count line shows the count as received, and only
// records whose two code bytes lie within the response are listed; the others are left out silently.
class TroubleCodeListing
{
public:
    TroubleCodeListing(Bytes response, TroubleCodeVariant variant, Bytes fileBytes);

    TroubleCodeOutcome outcome() const { return m_outcome; }
    // The separator and the count line (or the no-codes line); empty when not confirmed.
    QStringList headerLines() const;
    int announcedCount() const;
    // Records the response holds, at most announcedCount().
    int recordCount() const { return m_recordCount; }
    QStringList recordLines(int index) const;

private:
    Bytes m_response;
    Bytes m_file;
    std::size_t m_recordLength;
    TroubleCodeOutcome m_outcome;
    int m_recordCount = 0;
};

struct TroubleCodeResult {
    TroubleCodeOutcome outcome;
    QStringList lines;
};

// All lines of one read, in the order they are appended to the list.
TroubleCodeResult troubleCodeLines(const Bytes& response, TroubleCodeVariant variant, const Bytes& fileBytes);

inline const QString kTroubleCodeFileName = QStringLiteral("errors.txt");
inline constexpr std::size_t kTroubleCodeFileCapacity = 100000;

// The platform's file errors; they end the read and every operation that called it.
class TroubleCodeFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Read whole at every read, relative to the current directory. A file beyond the capacity is
// refused rather than cut: a cut file would report codes past the cut as unknown without a sign.
Bytes readTroubleCodeFile(const QString& path = kTroubleCodeFileName);

} // namespace ketrel

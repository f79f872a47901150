/*
 * Builds the requests that read and clear trouble codes and turns an answer into lines for
 * display. The variant chosen by the user sets both the request and the record length used to walk
 * the answer. TroubleCodeListing checks the answer once in its constructor and fixes how many
 * records can be read; the header and the records are then fetched separately, so a window can
 * show them step by step. Each code is looked up as text in the bytes of the description file,
 * which the caller loads beforehand.
 */
#include "diagnostics/TroubleCodes.h"

#include "link/KwpServices.h"
#include "platform/Cp1251.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace ketrel
{

namespace
{

using kwp::kClearDiagnosticInformation;
using kwp::kReadDtcByStatus;
using kwp::kReadDtcKorea;
constexpr std::size_t kCodeTextLength = 4;
// The two bytes after the code text (" -" in a clean entry) are never looked at.
constexpr std::size_t kDescriptionSearchOffset = kCodeTextLength + 2;
constexpr std::uint8_t kSpace = 0x20;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// Position 1 is the service byte, position 2 the count.
constexpr std::size_t kFirstRecordOffset = 2;

} // namespace

TroubleCodeVariant troubleCodeVariant(int radioItemIndex)
{
    // Any index but 1, including -1 for no selection, gives ObdFull.
    return radioItemIndex == 1 ? TroubleCodeVariant::Korea : TroubleCodeVariant::ObdFull;
}

Bytes troubleCodeReadRequest(TroubleCodeVariant variant)
{
    if (variant == TroubleCodeVariant::Korea)
        return {kReadDtcKorea, 0xDA, 0xFF, 0x00};
    return {kReadDtcByStatus, 0x00, 0x00, 0x00};
}

Bytes troubleCodeClearRequest(TroubleCodeVariant variant)
{
    if (variant == TroubleCodeVariant::Korea)
        return {kClearDiagnosticInformation, 0xFF, 0x00};
    return {kClearDiagnosticInformation, 0x00, 0x00};
}

std::size_t troubleCodeRecordLength(TroubleCodeVariant variant)
{
    // Distance from one record to the next; the listing reads just the first two bytes of each,
    // the code itself.
    return variant == TroubleCodeVariant::Korea ? 4 : 3;
}

bool isAcceptedTroubleCodeResponse(const Bytes& response)
{
    // Either read's answer, whichever was sent: the record length follows the choice alone.
    for (std::uint8_t service : {kReadDtcByStatus, kReadDtcKorea}) {
        const kwp::Response::Kind kind = kwp::parseResponse(response, service).kind;
        if (kind == kwp::Response::Kind::Positive || kind == kwp::Response::Kind::Negative)
            return true;
    }
    return false;
}

QString troubleCodeText(std::uint8_t high, std::uint8_t low)
{
    // Zeros are kept, so 03 and 01 give 0301, the four characters searched for in the file.
    return QString::asprintf("%02X%02X", unsigned(high), unsigned(low));
}

// Scans the whole file for the code's four characters, wherever they stand, and adds a line for
// each place found. With the entry "0301 - Misfire" the search for a space starts 6 bytes after
// the code's first character, finds one there, and the text runs from that space to the line end.
QStringList troubleCodeDescriptionLines(std::uint8_t high, std::uint8_t low, const Bytes& fileBytes)
{
    const QString code = troubleCodeText(high, low);
    const QByteArray pattern = code.toLatin1();
    const std::uint8_t* const data = fileBytes.data();
    const std::size_t size = fileBytes.size();
    const QString prefix = QLatin1Char('P') + code + QStringLiteral(" : ");

    QStringList lines;
    std::size_t k = 0;
    while (k + kCodeTextLength <= size) {
        // The length covers just the positions where four bytes still fit, so the memcmp below
        // cannot read past the end. With 10 bytes and k = 0 that is 7 positions, 0 to 6.
        const void* candidate = std::memchr(data + k, pattern[0], size - kCodeTextLength + 1 - k);
        if (!candidate)
            break;
        k = std::size_t(static_cast<const std::uint8_t*>(candidate) - data);
        if (std::memcmp(data + k, pattern.constData(), kCodeTextLength) != 0) {
            ++k;
            continue;
        }
        // A code within the last bytes of the file would put the offset past the end; clamped to
        // size, it gives an empty description.
        std::size_t begin = std::min(k + kDescriptionSearchOffset, size);
        while (begin < size && data[begin] != kSpace)
            ++begin;
        // Stays at the file's end when no CR LF follows, so a last line without a line end is
        // taken whole.
        std::size_t end = size;
        for (std::size_t m = begin + 1; m + 1 < size; ++m) {
            if (data[m] == kCr && data[m + 1] == kLf) {
                end = m;
                break;
            }
        }
        lines << prefix + cp1251ToUnicode(data + begin, end - begin);
        // Overlapping places count as well ("00000" holds 0000 twice).
        ++k;
    }
    // A code that is not in the file still gets one line, so no record vanishes from the listing.
    if (lines.isEmpty())
        lines << QLatin1Char('P') + code + kUnknownTroubleCode;
    return lines;
}

TroubleCodeListing::TroubleCodeListing(Bytes response, TroubleCodeVariant variant, Bytes fileBytes)
    : m_response(std::move(response)), m_file(std::move(fileBytes)),
      m_recordLength(troubleCodeRecordLength(variant))
{
    if (!isAcceptedTroubleCodeResponse(m_response) || m_response.size() < 2) {
        // A lone accepted service byte carries no count; reading one would go past the response.
        m_outcome = TroubleCodeOutcome::NotConfirmed;
        return;
    }
    const int announced = announcedCount();
    m_outcome = announced == 0 ? TroubleCodeOutcome::NoCodes : TroubleCodeOutcome::CodesListed;
    // Cannot wrap below zero: answers shorter than two bytes have returned above.
    const std::size_t available = m_response.size() - kFirstRecordOffset;
    // Record i (from 0) needs its two code bytes at i*R and i*R+1 after the count.
    const std::size_t held = available < 2 ? 0 : (available - 2) / m_recordLength + 1;
    // The count in the answer is not relied on alone. With 3-byte records and 7 bytes after the
    // count, held is (7 - 2) / 3 + 1 = 2, so an announced 5 still gives 2 records. A last record
    // cut after its two code bytes is counted.
    m_recordCount = int(std::min<std::size_t>(held, std::size_t(announced)));
}

QStringList TroubleCodeListing::headerLines() const
{
    switch (m_outcome) {
    case TroubleCodeOutcome::NotConfirmed:
        return {};
    case TroubleCodeOutcome::NoCodes:
        return {kTroubleCodesSeparator, kNoTroubleCodes};
    case TroubleCodeOutcome::CodesListed:
        break;
    }
    // Shows the number the unit announced, which can be higher than the number of records listed.
    return {kTroubleCodesSeparator, kTroubleCodeCountPrefix + QString::number(announcedCount())};
}

int TroubleCodeListing::announcedCount() const
{
    // The size test is needed because this may be called on a listing whose answer was too short.
    return m_response.size() < 2 ? 0 : m_response[1];
}

QStringList TroubleCodeListing::recordLines(int index) const
{
    // This check is enough for both reads below, as m_recordCount covers just records whose two
    // code bytes are present.
    if (index < 0 || index >= m_recordCount)
        return {};
    // Record 1 with 4-byte records starts at 2 + 1 * 4 = 6.
    const std::size_t at = kFirstRecordOffset + std::size_t(index) * m_recordLength;
    return troubleCodeDescriptionLines(m_response[at], m_response[at + 1], m_file);
}

TroubleCodeResult troubleCodeLines(const Bytes& response, TroubleCodeVariant variant, const Bytes& fileBytes)
{
    // Takes copies of the answer and the file, so the caller's bytes stay untouched.
    const TroubleCodeListing listing(response, variant, fileBytes);
    TroubleCodeResult result{listing.outcome(), listing.headerLines()};
    for (int i = 0; i < listing.recordCount(); ++i)
        result.lines << listing.recordLines(i);
    return result;
}

Bytes readTroubleCodeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw TroubleCodeFileError(QStringLiteral("Cannot open file \"%1\". %2")
                                       .arg(QFileInfo(path).absoluteFilePath(), file.errorString())
                                       .toStdString());
    }
    // One byte past the capacity tells a full file from a larger one without reading it all.
    const QByteArray content = file.read(qint64(kTroubleCodeFileCapacity) + 1);
    file.close();
    // Refused as a whole rather than cut, since a cut file would make codes beyond the limit look
    // unknown.
    if (std::size_t(content.size()) > kTroubleCodeFileCapacity) {
        throw TroubleCodeFileError(QStringLiteral("File \"%1\" is larger than %2 bytes")
                                       .arg(QFileInfo(path).absoluteFilePath())
                                       .arg(kTroubleCodeFileCapacity)
                                       .toStdString());
    }
    return Bytes(content.begin(), content.end());
}

} // namespace ketrel

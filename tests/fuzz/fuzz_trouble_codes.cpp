// The trouble-code listing for any read response against any file content, in both protocol
// choices. Input: the radio item index, the response length, the response, then the file bytes.
// The listing is compared with a plain byte-by-byte search of the file.

#include "FuzzCheck.h"

#include "diagnostics/TroubleCodes.h"
#include "platform/Cp1251.h"

#include <cstddef>
#include <cstdint>
#include <map>

using namespace ketrel;

namespace
{

// Kept out of the coverage feedback and the address checks: the reference search says nothing
// about the code under test and would make each input several times slower.
__attribute__((no_sanitize("coverage", "address"))) QStringList
expectedDescriptionLines(std::uint8_t high, std::uint8_t low, const Bytes& file)
{
    const QString code = troubleCodeText(high, low);
    const QByteArray text = code.toLatin1();
    QStringList lines;
    for (std::size_t k = 0; k + 4 <= file.size(); ++k) {
        bool match = true;
        for (std::size_t j = 0; j < 4; ++j)
            match = match && file[k + j] == std::uint8_t(text[int(j)]);
        if (!match)
            continue;
        std::size_t begin = k + 6;
        while (begin < file.size() && file[begin] != ' ')
            ++begin;
        std::size_t end = file.size();
        for (std::size_t m = begin + 1; m + 1 < file.size(); ++m) {
            if (file[m] == '\r' && file[m + 1] == '\n') {
                end = m;
                break;
            }
        }
        const QString description =
            begin < file.size() ? cp1251ToUnicode(&file[begin], end - begin) : QString();
        lines << QLatin1Char('P') + code + QStringLiteral(" : ") + description;
    }
    if (lines.isEmpty())
        lines << QLatin1Char('P') + code + kUnknownTroubleCode;
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 2)
        return 0;
    // Signed, so that indexes below 0 reach the choice too.
    const int radioItem = std::int8_t(input[0]);
    const std::size_t responseLength = std::min<std::size_t>(input[1], size - 2);
    const Bytes response(input + 2, input + 2 + responseLength);
    const Bytes file(input + 2 + responseLength, input + size);

    const TroubleCodeVariant variant = troubleCodeVariant(radioItem);
    FUZZ_CHECK((variant == TroubleCodeVariant::Korea) == (radioItem == 1));
    const std::size_t recordLength = troubleCodeRecordLength(variant);

    const TroubleCodeResult result = troubleCodeLines(response, variant, file);
    const TroubleCodeListing listing(response, variant, file);
    FUZZ_CHECK(listing.outcome() == result.outcome);

    const bool accepted =
        response.size() >= 2 && (response[0] == 0x58 || response[0] == 0x59 || response[0] == 0x7F);
    if (!accepted) {
        FUZZ_CHECK(result.outcome == TroubleCodeOutcome::NotConfirmed);
        FUZZ_CHECK(result.lines.isEmpty() && listing.recordCount() == 0 && listing.recordLines(0).isEmpty());
        return 0;
    }
    const int announced = response[1];
    FUZZ_CHECK(listing.announcedCount() == announced);
    if (announced == 0) {
        FUZZ_CHECK(result.outcome == TroubleCodeOutcome::NoCodes);
        FUZZ_CHECK(result.lines == QStringList({kTroubleCodesSeparator, kNoTroubleCodes}));
        return 0;
    }
    FUZZ_CHECK(result.outcome == TroubleCodeOutcome::CodesListed);

    QStringList expected{kTroubleCodesSeparator, kTroubleCodeCountPrefix + QString::number(announced)};
    FUZZ_CHECK(listing.headerLines() == expected);
    std::map<int, QStringList> searched;
    int held = 0;
    for (int i = 0; i < announced; ++i) {
        const std::size_t at = 2 + std::size_t(i) * recordLength;
        // A record counts only where both its code bytes lie within the response.
        if (at + 1 >= response.size())
            break;
        const int code = response[at] << 8 | response[at + 1];
        auto found = searched.find(code);
        if (found == searched.end())
            found =
                searched.emplace(code, expectedDescriptionLines(response[at], response[at + 1], file)).first;
        const QStringList& lines = found->second;
        expected << lines;
        ++held;
    }
    FUZZ_CHECK(listing.recordCount() == held);
    FUZZ_CHECK(listing.recordLines(held).isEmpty() && listing.recordLines(-1).isEmpty());
    FUZZ_CHECK(result.lines == expected);
    return 0;
}

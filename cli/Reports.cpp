/*
 * Turns ECU answers into reports that can be printed as lines or as JSON. For trouble codes, one
 * response is split into records and each code is matched with its description in the data file's
 * bytes. For identification, IdReport collects answers as they arrive, keyed by their position in
 * kIdNames, and lists them in that table's order whatever order they came in.
 */
#include "cli/Reports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstring>

namespace ketrel::cli
{

namespace
{

bool startsLine(const Bytes& file, std::size_t at)
{
    // Looking only for the newline works for CR LF files too, as the LF comes last.
    return at == 0 || file[at - 1] == '\n';
}

// Where the file holds the code text, in file order: the same places, in the same order, as the
// window's lines for that code.
std::vector<std::size_t> codePlaces(const Bytes& file, const QString& codeText)
{
    const QByteArray code = codeText.toLatin1();
    std::vector<std::size_t> places;
    const auto n = static_cast<std::size_t>(code.size());
    // The bound is written as a sum because file.size() - n would wrap around for a file shorter
    // than the code.
    for (std::size_t k = 0; k + n <= file.size(); ++k) {
        if (std::memcmp(file.data() + k, code.constData(), n) == 0)
            places.push_back(k);
    }
    return places;
}

// An entry of its own starts its line with the code, or with "P" and the code; a match inside
// another entry's description does not.
std::size_t entryLineIndex(const Bytes& file, const std::vector<std::size_t>& places)
{
    // The result is a position in places, not a file offset, so that it can also pick from the
    // listing's lines. The first match wins.
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::size_t k = places[i];
        if (startsLine(file, k) || (k > 0 && file[k - 1] == 'P' && startsLine(file, k - 1)))
            return i;
    }
    // When no entry starts a line, the first place is used; the caller makes sure there is one.
    return 0;
}

std::size_t recordLength(TroubleCodeVariant variant)
{
    return troubleCodeRecordLength(variant);
}

} // namespace

CodesReport codesReport(const Bytes& response, TroubleCodeVariant variant,
                        const std::optional<Bytes>& fileBytes)
{
    const TroubleCodeListing listing(response, variant, fileBytes.value_or(Bytes{}));
    CodesReport report;
    report.outcome = listing.outcome();
    report.lines = listing.headerLines();
    // An unconfirmed response announces nothing, so its count is fixed at 0.
    report.announcedCount = report.outcome == TroubleCodeOutcome::NotConfirmed ? 0 : listing.announcedCount();

    const std::size_t length = recordLength(variant);
    for (int i = 0; i < listing.recordCount(); ++i) {
        // Records follow two leading bytes. With a record length of 3, record 0 starts at byte 2
        // and record 1 at byte 5.
        const std::size_t at = 2 + static_cast<std::size_t>(i) * length;
        CodeRecord record;
        const QString text = troubleCodeText(response[at], response[at + 1]);
        record.code = QStringLiteral("P") + text;
        // A record of the short form may end after its code bytes when the response is cut.
        record.status = at + 2 < response.size() ? response[at + 2] : 0;

        if (!fileBytes) {
            report.lines << record.code;
            report.records.push_back(record);
            continue;
        }
        const QStringList lines = listing.recordLines(i);
        report.lines << lines;
        const std::vector<std::size_t> places = codePlaces(*fileBytes, text);
        // A place can stand for a line only if there are equally many of both. Otherwise the
        // description stays unset, although the lines themselves are still reported.
        if (!places.empty() && places.size() == static_cast<std::size_t>(lines.size())) {
            const QString& line = lines[static_cast<qsizetype>(entryLineIndex(*fileBytes, places))];
            const QString prefix = record.code + QStringLiteral(" : ");
            // The prefix is cut by its length, which is 8 characters for "P0105 : ".
            record.description = line.mid(prefix.size()).trimmed();
        }
        report.records.push_back(record);
    }
    return report;
}

QByteArray codesJson(const CodesReport& report)
{
    QJsonArray codes;
    for (const CodeRecord& r : report.records) {
        QJsonObject o;
        o.insert(QStringLiteral("code"), r.code);
        // A default QJsonValue is null, which keeps a missing description apart from an empty one.
        o.insert(QStringLiteral("description"), r.description ? QJsonValue(*r.description) : QJsonValue());
        o.insert(QStringLiteral("status"), static_cast<int>(r.status));
        codes.append(o);
    }
    QJsonObject top;
    top.insert(QStringLiteral("count"), report.announcedCount);
    top.insert(QStringLiteral("codes"), codes);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

namespace
{

// A row's position in the table below is both the key IdReport stores a value under and its place
// in the output.
struct IdName {
    IdentificationField field;
    const char* key;
    const char* label;
};

// The labelled fields first, then the additional records, which the window leaves unlabelled and
// units fill as they like, by identifier. The key bytes come from the connect.
const std::array<IdName, 10> kIdNames{{
    {IdentificationField::PartNumber, "part_number", "part number"},
    {IdentificationField::Vin, "vin", "VIN"},
    {IdentificationField::RomChecksum, "rom_checksum", "ROM checksum"},
    {IdentificationField::ProtocolKey, "protocol_key", "protocol key"},
    {IdentificationField::Record91, "record_91", "record 0x91"},
    {IdentificationField::Record92, "record_92", "record 0x92"},
    {IdentificationField::Record94, "record_94", "record 0x94"},
    {IdentificationField::Record97, "record_97", "record 0x97"},
    {IdentificationField::Record98, "record_98", "record 0x98"},
    {IdentificationField::Record99, "record_99", "record 0x99"},
}};

std::optional<std::size_t> nameIndex(IdentificationField field)
{
    // The additional read asks for 0x90 again: it names the VIN only when the main read did not.
    if (field == IdentificationField::Record90)
        field = IdentificationField::Vin;
    for (std::size_t i = 0; i < kIdNames.size(); ++i)
        if (kIdNames[i].field == field)
            return i;
    // A field without a row has no name to report, and show ignores it.
    return std::nullopt;
}

} // namespace

void IdReport::set(std::size_t index, const QString& text, bool replace)
{
    // There is at most one value per index. Without replace an existing text stays, but a first
    // value is stored either way.
    for (auto& v : m_values) {
        if (v.first == index) {
            if (replace)
                v.second = text;
            return;
        }
    }
    m_values.push_back({index, text});
}

void IdReport::show(IdentificationField field, const QString& text)
{
    // Record90 shares the VIN's row but only fills it when empty, while a Vin answer overwrites
    // whatever is there, so the result does not depend on which came first.
    if (const auto index = nameIndex(field))
        set(*index, text, field != IdentificationField::Record90);
}

void IdReport::setKeyBytes(const Bytes& response)
{
    // A response too short for both key bytes leaves any earlier value in place. Each byte is
    // padded to two digits, so 0x0A and 0x8F give "0A8F".
    if (response.size() < 3)
        return;
    set(*nameIndex(IdentificationField::ProtocolKey),
        QStringLiteral("%1%2")
            .arg(response[1], 2, 16, QLatin1Char('0'))
            .arg(response[2], 2, 16, QLatin1Char('0'))
            .toUpper(),
        true);
}

std::vector<IdReport::Entry> IdReport::entries() const
{
    std::vector<Entry> out;
    // The outer loop runs over the table, which is what fixes the order; rows without a value add
    // nothing.
    for (std::size_t i = 0; i < kIdNames.size(); ++i) {
        for (const auto& v : m_values) {
            if (v.first == i)
                out.push_back({kIdNames[i].key, kIdNames[i].label, v.second});
        }
    }
    return out;
}

QStringList IdReport::lines() const
{
    QStringList out;
    // Both arguments go into one arg call, so a "%1" inside an ECU's text is not taken for a
    // placeholder.
    for (const Entry& e : entries())
        out << QStringLiteral("%1: %2").arg(QLatin1String(e.label), e.value);
    return out;
}

QByteArray IdReport::json() const
{
    // QJsonObject sorts its keys, so the table's order shows in lines but not here. With no
    // answers the object is empty.
    QJsonObject top;
    for (const Entry& e : entries())
        top.insert(QLatin1String(e.key), e.value);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace ketrel::cli

#pragma once

#include "diagnostics/Identification.h"
#include "diagnostics/TroubleCodes.h"
#include "platform/Bytes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace ketrel::cli
{

struct CodeRecord {
    QString code; // as the window shows it, "P0105"
    std::optional<QString> description;
    std::uint8_t status = 0;
};

struct CodesReport {
    TroubleCodeOutcome outcome = TroubleCodeOutcome::NotConfirmed;
    // The lines the window appends to its list for this response.
    QStringList lines;
    int announcedCount = 0;
    std::vector<CodeRecord> records;
};

// One read response with the trouble-code file's bytes, or without a file (it could not be read):
// then every code is listed as "P<code>" alone and has no description.
CodesReport codesReport(const Bytes& response, TroubleCodeVariant variant,
                        const std::optional<Bytes>& fileBytes);

// {"count": N, "codes": [{"code": "P0105", "description": "..." or null, "status": 32}, ...]}.
// A code the file names more than once takes the description of the entry that starts a line.
QByteArray codesJson(const CodesReport& report);

// The identification fields the window fills, under names of our own, in a fixed order.
class IdReport
{
public:
    // An identification answer for the window's field.
    void show(IdentificationField field, const QString& text);
    void setKeyBytes(const Bytes& startCommunicationResponse);

    struct Entry {
        const char* key;   // JSON
        const char* label; // "label: value" lines
        QString value;
    };
    // Only the fields that got an answer.
    std::vector<Entry> entries() const;
    QStringList lines() const;
    QByteArray json() const;

private:
    void set(std::size_t index, const QString& text, bool replace);
    std::vector<std::pair<std::size_t, QString>> m_values;
};

} // namespace ketrel::cli

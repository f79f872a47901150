#pragma once

#include "livedata/ParameterFile.h"
#include "platform/Bytes.h"

#include <QChar>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace ketrel
{

// The record readers decode only the first hundred entries; the texts of the rest stay empty.
constexpr int kDecodedEntries = 100;

QString notPolledText();
QString yesText();
QString noText();

// 32 characters "0"/"1", least significant bit first.
QString IntToRBin32(std::int32_t value);

// The latest display text of every entry, numbered like the table; reads outside 1..1000 give an
// empty text and writes there are dropped.
class ParamValueTexts
{
public:
    const QString& at(int number) const;
    void set(int number, const QString& text);

private:
    std::array<QString, kMaxParameterEntries> m_texts;
};

// The text of one entry from a record's data (service byte and identifier already removed).
// nullopt leaves the previous text standing (kinds outside 1..10); an empty text means no value
// can be had: the byte lies beyond the received data, or the divisor is 0.
std::optional<QString> decodeParameter(const ParameterEntry& entry, const Bytes& data,
                                       QChar decimalSeparator);

// Decodes every entry of the set among entries 1..100; other entries are left untouched.
void decodeRecord(const ParameterTable& table, int set, const Bytes& data, QChar decimalSeparator,
                  ParamValueTexts& values);

// The link stays up only on a positive answer; a negative one is still decoded as data.
bool isPositiveRecordResponse(const Bytes& response);
Bytes recordDataOf(const Bytes& response);

struct RecordChoice {
    bool readSet1 = false;
    bool readSet2 = false;
    bool operator==(const RecordChoice& o) const { return readSet1 == o.readSet1 && readSet2 == o.readSet2; }
};

// From the radio group's item index; an index that is no item keeps the previous choice.
RecordChoice recordChoice(int itemIndex, RecordChoice previous);
std::chrono::milliseconds streamInterval(RecordChoice choice);

// The value column of one row; nullopt when the cell is not rewritten at all.
std::optional<QString> valueCellText(const ParameterEntry& entry, const QString& value, RecordChoice choice);

} // namespace ketrel

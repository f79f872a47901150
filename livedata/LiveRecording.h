#pragma once

#include "livedata/Decoding.h"
#include "livedata/LiveCsv.h"
#include "livedata/ParameterFile.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ketrel
{

// The name a new recording is offered under: ketrel-20261225-030405.csv.
QString recordingFileName(const QDateTime& at);

// "2:05 · строк: 625"; hours once the recording runs that long: "1:02:05 · строк: 18625".
QString recordingStatusText(Clock::Duration elapsed, long rows);

// A recording of the stream in the CSV that ketrel-cli writes, fed tick by tick by whichever reads
// run: the columns of both records, a row for every tick that asked the unit for a record.
class LiveRecording
{
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit LiveRecording(const Clock& clock = realClock(), WallClock wall = {});

    // Creates or empties the file and writes the header. On failure gives the system's reason and
    // stays stopped, the file's old content lost only if it could be opened.
    std::optional<std::string> start(const QString& path, const ParameterTable& table);
    bool active() const { return m_file.is_open(); }

    // A tick's reads follow: its time stamps are taken here, before the first request.
    void beginTick();
    // One record's answer as the read left it; an empty answer with the link still up is a read
    // that was never sent (another request in flight) and asks for no row.
    void take(int set, const Bytes& answer, bool linkUp);
    // Writes the tick's row if it asked for a record. False when the file took no more: the
    // recording has stopped then, with writeError() saying why.
    bool endTick();

    struct Summary {
        QString path;
        long rows = 0;
        Clock::Duration elapsed{};
    };
    Summary stop();

    const QString& path() const { return m_path; }
    long rows() const { return m_rows; }
    Clock::Duration elapsed() const;
    const std::string& writeError() const { return m_writeError; }

private:
    const Clock& m_clock;
    WallClock m_wall;
    std::ofstream m_file;
    std::optional<CsvWriter> m_csv;
    QString m_path;
    ParameterTable m_table;
    std::vector<int> m_entries;
    ParamValueTexts m_values;
    Clock::TimePoint m_start{};
    long m_rows = 0;
    std::string m_writeError;

    bool m_inTick = false;
    bool m_asked = false;
    RecordChoice m_read;
    std::chrono::system_clock::time_point m_tickWall{};
    Clock::TimePoint m_tickAt{};
};

} // namespace ketrel

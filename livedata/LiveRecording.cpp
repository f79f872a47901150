/*
 * Records the data stream into a CSV file. start() opens the file and writes the header; each tick
 * then goes through beginTick(), take() for a record's answer and endTick(), which writes at most
 * one row. Decoded values stay in m_values from tick to tick, while m_read tells which of them
 * belong to the current row. The open file is itself the active state, so without one the tick
 * calls do nothing, and a failed write closes it.
 */
#include "livedata/LiveRecording.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ketrel
{

QString recordingFileName(const QDateTime& at)
{
    return QStringLiteral("ketrel-%1.csv").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString recordingStatusText(Clock::Duration elapsed, long rows)
{
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const long long hours = total / 3600;
    // 3725 s is 62 minutes; the remainder by 60 leaves 2 beside the 1 hour.
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    const QString time = hours > 0
                             ? QStringLiteral("%1:%2:%3")
                                   .arg(hours)
                                   .arg(minutes, 2, 10, QLatin1Char('0'))
                                   .arg(seconds, 2, 10, QLatin1Char('0'))
                             : QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 · строк: %2").arg(time).arg(rows);
}

LiveRecording::LiveRecording(const Clock& clock, WallClock wall) : m_clock(clock), m_wall(std::move(wall))
{
    // Calling an empty std::function throws, so the system clock steps in.
    if (!m_wall)
        m_wall = [] { return std::chrono::system_clock::now(); };
}

std::optional<std::string> LiveRecording::start(const QString& path, const ParameterTable& table)
{
    // Opening a stream that is already open fails, so a running recording is ended first.
    stop();
    // Through the path type, so that a name outside the system's narrow code page opens on Windows.
    errno = 0;
    m_file.open(std::filesystem::path(path.toStdU16String()),
                std::ios::out | std::ios::trunc | std::ios::binary);
    if (!m_file.is_open())
        return std::string(errno != 0 ? std::strerror(errno) : "cannot be created");
    m_path = path;
    // The recording keeps its own copy, so the entry numbers in m_entries go on matching the
    // header if the caller's table changes.
    m_table = table;
    m_entries = liveEntries(m_table, {true, true});
    m_values = ParamValueTexts{};
    m_rows = 0;
    m_writeError.clear();
    m_inTick = false;
    m_start = m_clock.now();
    m_csv.emplace(m_file);
    // Streams do not reset errno, and an old value would be reported as the reason for this write.
    errno = 0;
    m_csv->header(liveTitles(m_table, m_entries));
    if (!m_file) {
        std::string reason = errno != 0 ? std::strerror(errno) : "write failed";
        stop();
        return reason;
    }
    return std::nullopt;
}

void LiveRecording::beginTick()
{
    if (!active())
        return;
    m_inTick = true;
    m_asked = false;
    m_read = {};
    m_tickWall = m_wall();
    m_tickAt = m_clock.now();
}

void LiveRecording::take(int set, const Bytes& answer, bool linkUp)
{
    if (!active() || !m_inTick)
        return;
    const bool came = takeRecordForRow(m_table, set, answer, linkUp, m_values);
    // Or-ed, so a second, failed read of the same record in a tick does not take back a good one.
    if (set == 1)
        m_read.readSet1 = m_read.readSet1 || came;
    else if (set == 2)
        m_read.readSet2 = m_read.readSet2 || came;
    // A read lost with the link still makes its row: the gap shows where the link went.
    m_asked = m_asked || came || !linkUp;
}

bool LiveRecording::endTick()
{
    // True means that no write failed, not that a row was written.
    if (!active() || !m_inTick)
        return true;
    m_inTick = false;
    if (!m_asked)
        return true;
    errno = 0;
    m_csv->row(m_tickWall, m_tickAt - m_start, liveRowCells(m_table, m_entries, m_values, m_read));
    if (!m_file) {
        // The reason is taken before stop(), since closing the file can change errno. stop()
        // leaves m_writeError alone; the next start() clears it.
        m_writeError = errno != 0 ? std::strerror(errno) : "write failed";
        stop();
        return false;
    }
    ++m_rows;
    return true;
}

Clock::Duration LiveRecording::elapsed() const
{
    return active() ? m_clock.now() - m_start : Clock::Duration{};
}

LiveRecording::Summary LiveRecording::stop()
{
    // Must come before the close, because elapsed() is zero once the file is shut. A repeated
    // stop() gives the same path and row count with zero time.
    Summary summary{m_path, m_rows, elapsed()};
    if (m_file.is_open())
        m_file.close();
    m_csv.reset();
    m_inTick = false;
    return summary;
}

} // namespace ketrel

/*
 * Carries out one invocation of the program and returns its exit code. run() parses the arguments,
 * settles the data folder and hands the Invocation to a CommandRun, which performs the chosen
 * command, for most of them over a Connection it owns. Failures travel as exceptions to
 * CommandRun::run(), which takes the link down, writes the message and picks the code. Live data
 * passes to LiveRun, which borrows that connection and runs its own event loop until a stop, the
 * time limit, an error or a lost link ends it. Results go to console.out, notes and questions to
 * console.err.
 */
#include "cli/Commands.h"

#include "cli/CheckOutput.h"
#include "cli/Connection.h"
#include "cli/LiveOutput.h"
#include "cli/Reports.h"
#include "diagnostics/Identification.h"
#include "link/AdapterCheck.h"
#include "link/KwpServices.h"
#include "livedata/LiveDataTiming.h"
#include "livedata/RecordDefinitions.h"
#include "platform/AsyncTimer.h"
#include "platform/ErrorGuard.h"

#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace ketrel::cli
{

namespace
{

using Clock = std::chrono::steady_clock;

// Ends a command with an exit code and a message on standard error.
struct CommandError {
    // Becomes the return value of CommandRun::run(). The struct does not derive from
    // std::exception, so it needs its own handler there; the one for std::exception would not
    // catch it.
    int code;
    std::string message;
};

// Standard error, with the progress line kept at its bottom: a note clears the line, is written,
// and the line is drawn again below it.
class Notes
{
public:
    explicit Notes(Console& console) : m_console(console) {}

    void note(const std::string& message)
    {
        // The carriage return and the erase sequence remove the progress line first; otherwise the
        // end of a long progress text would remain behind a shorter message.
        if (m_shown)
            m_console.err << "\r\x1b[K";
        m_console.err << "ketrel-cli: " << message << '\n';
        if (m_shown)
            m_console.err << m_progress;
        m_console.err.flush();
    }

    void progress(const std::string& text)
    {
        // Starts at the left edge, to overwrite the last text, and erases what a longer one left
        // on the right. The control characters are stored with the text, so note() can write it
        // again as it is.
        m_progress = "\r" + text + "\x1b[K";
        m_console.err << m_progress << std::flush;
        m_shown = true;
    }

    // The last progress line stays, ended.
    void endProgress()
    {
        if (m_shown)
            m_console.err << '\n' << std::flush;
        // From here on notes are plain lines again, and a second call writes nothing.
        m_shown = false;
    }

private:
    Console& m_console;
    std::string m_progress;
    bool m_shown = false;
};

void print(Console& console, const QStringList& lines)
{
    for (const QString& line : lines)
        console.out << line.toStdString() << '\n';
    console.out.flush();
}

QString dataFilePath(const Invocation& inv, const QString& name)
{
    // Only joins folder and name. Whether the file exists shows when it is read.
    return QDir(QString::fromStdString(inv.folder)).filePath(name);
}

// Without the file the codes are still worth listing; the user is told why they stand bare.
std::optional<Bytes> troubleCodeFile(const Invocation& inv, Notes& notes)
{
    // Only the error of this file is turned into a note; any other exception goes on and ends the
    // command.
    try {
        return readTroubleCodeFile(dataFilePath(inv, kTroubleCodeFileName));
    } catch (const TroubleCodeFileError& e) {
        notes.note(std::string(e.what()) + "; the codes are listed without descriptions");
        return std::nullopt;
    }
}

// Unlike the trouble-code texts, live data cannot do without its file, so each failure here ends
// the command with kExitDataFile. The bytes must be unscrambled before they are parsed.
ParameterTable loadParameterTable(const Invocation& inv)
{
    const QString folder = QString::fromStdString(inv.folder);
    const QString path = findParameterFile(folder);
    if (path.isEmpty()) {
        throw CommandError{kExitDataFile, std::string(kParameterFileName) + " not found in " +
                                              QDir(folder).absolutePath().toStdString()};
    }
    Bytes bytes;
    try {
        bytes = unscrambleParameterFile(readParameterFile(path));
    } catch (const FileOpenError& e) {
        throw CommandError{kExitDataFile, e.text().toStdString()};
    }
    ParameterFileParse parse = parseParameterFile(bytes);
    if (parse.error) {
        std::string where = path.toStdString();
        if (parse.error->line > 0)
            where += ": line " + std::to_string(parse.error->line);
        throw CommandError{kExitDataFile, where + ": " + parse.error->text().toStdString()};
    }
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // table would be copied.
    return std::move(parse.table);
}

// Has no full stop, because callers add when it happened, as in " during the clear".
std::string lostMessage(const Invocation& inv)
{
    return "the link to the ECU on " + inv.port + " was lost";
}

// Runs a single command and owns its connection. The Invocation, Console and Platform are held by
// reference and must outlive it.
class CommandRun
{
public:
    CommandRun(const Invocation& inv, Console& console, Platform& platform)
        : m_inv(inv), m_console(console), m_platform(platform), m_notes(console)
    {
    }

    int run()
    {
        try {
            switch (m_inv.command) {
            case Command::Codes:
                return codes();
            case Command::ClearCodes:
                return clearCodes();
            case Command::Id:
                return id();
            case Command::Live:
                return live();
            case Command::Check:
                return check();
            }
        } catch (const CommandError& e) {
            // The exception has skipped the command's own finish(), so the session is ended here,
            // before the message is written.
            finish();
            m_notes.note(e.message);
            return e.code;
        } catch (const std::exception& e) {
            finish();
            m_notes.note(e.what());
            return kExitFailure;
        }
        return kExitUsage;
    }

private:
    // A platform without a stop object counts as not stopped.
    bool stopped() const { return m_platform.stop && m_platform.stop->requested(); }

    // Every command ends here, normally or not: StopCommunication while the link is up, port closed.
    void finish()
    {
        // There is no connection yet when a command fails early, for example on a data file, and
        // none at all for the check.
        if (m_connection)
            m_connection->disconnect();
    }

    int interrupted()
    {
        finish();
        return kExitInterrupted;
    }

    void connect()
    {
        auto port = m_platform.makePort(m_inv.port);
        // Stored in the member before connecting, so that finish() can reach it even when the
        // attempt throws.
        m_connection =
            std::make_unique<Connection>(std::move(port), m_inv.protocol,
                                         [this](const QString& text) { m_notes.note(text.toStdString()); });
        // Two failures are kept apart: a port that does not open throws and ends in kExitPort,
        // while an open port with a silent ECU returns false and ends in kExitNoAnswer.
        bool up = false;
        try {
            up = m_connection->connect();
        } catch (const SerialOpenError& e) {
            throw CommandError{kExitPort, portOpenMessage(m_inv.port, e)};
        }
        if (!up)
            throw CommandError{kExitNoAnswer, "the ECU does not answer on " + m_inv.port};
    }

    CodesReport readCodes(const std::optional<Bytes>& file)
    {
        const Bytes response = m_connection->readTroubleCodes();
        // An empty response is taken as a lost link, and an unconfirmed one is refused below, so
        // callers receive only a report they can print.
        if (response.empty())
            throw CommandError{kExitNoAnswer, lostMessage(m_inv) + " during the trouble-code read"};
        CodesReport report = codesReport(response, m_inv.protocol, file);
        if (report.outcome == TroubleCodeOutcome::NotConfirmed)
            throw CommandError{kExitNoAnswer, kTroubleCodesNotConfirmed.toStdString()};
        return report;
    }

    void printCodes(const CodesReport& report)
    {
        if (m_inv.json)
            m_console.out << codesJson(report).toStdString() << std::flush;
        else
            print(m_console, report.lines);
    }

    int codes()
    {
        // Read before connecting, so a note about a missing file comes first and the session does
        // not wait for the disk.
        const std::optional<Bytes> file = troubleCodeFile(m_inv, m_notes);
        connect();
        printCodes(readCodes(file));
        finish();
        return kExitDone;
    }

    // Without --yes the stored codes are listed and the user is asked; with it both are skipped.
    // After the clear the codes are read again, so the list printed last shows what the ECU holds
    // then.
    int clearCodes()
    {
        if (!m_inv.yes && !m_console.inIsTerminal)
            throw CommandError{kExitUsage,
                               "clear-codes asks before clearing, and standard input is no terminal; "
                               "give --yes to clear without asking"};
        const std::optional<Bytes> file = troubleCodeFile(m_inv, m_notes);
        connect();
        if (!m_inv.yes) {
            print(m_console, readCodes(file).lines);
            const std::optional<std::string> answer =
                ask("Clear the trouble codes stored in the ECU? [y/N] ");
            // Must come before the test of the answer: ask() also returns nothing when it is
            // interrupted, and that would otherwise be reported as "nothing cleared" with
            // kExitDone.
            if (stopped())
                return interrupted();
            if (!answer || !isYes(*answer)) {
                m_notes.note("nothing cleared");
                finish();
                return kExitDone;
            }
            // The question may have outlasted the link.
            if (!m_connection->linkUp() && !m_connection->connect())
                throw CommandError{kExitNoAnswer, lostMessage(m_inv)};
        }
        m_connection->clearTroubleCodes();
        // The link is what tells whether the clear went through to its end; without it the codes
        // cannot be read back.
        if (!m_connection->linkUp())
            throw CommandError{kExitNoAnswer, lostMessage(m_inv) + " during the clear"};
        print(m_console, readCodes(file).lines);
        finish();
        return kExitDone;
    }

    static bool isYes(std::string answer)
    {
        // Drops trailing spaces and the carriage return of a CRLF line, so "yes \r" becomes "yes".
        // Leading spaces stay, and whatever is not in the list below is a no, including "Yes" and
        // an empty line.
        while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r'))
            answer.pop_back();
        return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "Д" ||
               answer == "да";
    }

    // Asks on standard error and keeps the link alive with the window's keep-alive while the user
    // thinks; Ctrl+C ends the wait.
    std::optional<std::string> ask(const std::string& question)
    {
        m_console.err << question << std::flush;
        struct Answer {
            std::mutex mutex;
            bool done = false;
            std::optional<std::string> text;
        };
        // Shared with the reader thread, which may outlive this call when the wait is interrupted.
        // For the same reason the thread gets a copy of readLine and no reference to this object.
        auto answer = std::make_shared<Answer>();
        std::thread reader([answer, readLine = m_console.readLine] {
            // The blocking read happens before the lock is taken; otherwise done() would hang
            // until the user presses Enter, and no keep-alive could go out.
            std::optional<std::string> text = readLine();
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->text = std::move(text);
            answer->done = true;
        });
        auto done = [answer] {
            std::lock_guard<std::mutex> lock(answer->mutex);
            return answer->done;
        };

        QEventLoop loop;
        AsyncTimer keepAlive;
        keepAlive.setInterval(timing::kKeepAliveInterval);
        keepAlive.setOnTimer([this] { m_connection->keepAlive(); });
        keepAlive.setEnabled(true);
        QTimer answerCheck;
        // The reader thread does not wake the loop itself, so its flag and the stop request are
        // polled. An answer is noticed about 50 ms after it arrives at the latest, as long as the
        // loop is not busy.
        QObject::connect(&answerCheck, &QTimer::timeout, &loop, [&] {
            if (done() || stopped())
                loop.quit();
        });
        answerCheck.start(50);
        loop.exec();
        keepAlive.setEnabled(false);

        // Either path must detach or join the thread, since destroying a std::thread that is still
        // joinable terminates the program.
        if (!done()) {
            // Still blocked in the terminal read; the program ends before it would return.
            m_console.err << '\n';
            reader.detach();
            return std::nullopt;
        }
        reader.join();
        std::lock_guard<std::mutex> lock(answer->mutex);
        return answer->text;
    }

    int id()
    {
        connect();
        IdReport report;
        report.setKeyBytes(m_connection->startResponse());
        auto show = [&report](IdentificationField field, const QString& text) { report.show(field, text); };
        bool aborted = false;
        // The abort is held back so that the fields read so far are still printed; the lost link
        // is reported after them.
        try {
            m_connection->identify(mainIdentificationSequence(), show);
            if (!stopped())
                m_connection->identify(additionalIdentificationSequence(), show);
        } catch (const SilentAbort&) {
            aborted = true;
        }
        if (m_inv.json)
            m_console.out << report.json().toStdString() << std::flush;
        else
            print(m_console, report.lines());
        // Tested before the link, so a user's stop gives kExitInterrupted even if the link went
        // down as well.
        if (stopped())
            return interrupted();
        if (aborted || !m_connection->linkUp())
            throw CommandError{kExitNoAnswer, lostMessage(m_inv) + " during the identification read"};
        finish();
        return kExitDone;
    }

    // Defined after LiveRun, because it needs the complete class.
    int live();

    // On its own port, not through Connection: the check sends the wake-up and its two requests
    // and nothing else, and reports each step rather than only whether the link came up.
    int check()
    {
        KwpExchange exchange(m_platform.makePort(m_inv.port), realClock());
        AdapterCheckOptions options;
        options.sysfsRoot = m_platform.sysfsRoot;
        const AdapterCheckReport report =
            runAdapterCheck(exchange, options, [this](const AdapterCheckReport& soFar) {
                // With --json the output must be a single document, so no step lines are written
                // while the check runs. The step just ended is the last one in the report.
                if (!m_inv.json)
                    m_console.out << checkStepLine(soFar, soFar.steps.back()) << '\n' << std::flush;
            });
        // The step lines are already out, so only the verdict is missing. The indented JSON ends
        // with its own line break.
        if (m_inv.json)
            m_console.out << checkJson(report).toStdString();
        else
            m_console.out << checkVerdictLine(report) << '\n';
        m_console.out.flush();
        return checkExitCode(report.verdict);
    }

    const Invocation& m_inv;
    Console& m_console;
    Platform& m_platform;
    Notes m_notes;
    // Declared after m_notes and so destroyed before it, because the connection's callback writes
    // there.
    std::unique_ptr<Connection> m_connection;
};

// The stream: the window's record reads at the window's rate, into a CSV file or a table.
class LiveRun
{
public:
    LiveRun(const Invocation& inv, Console& console, Notes& notes, Platform& platform, Connection& connection,
            ParameterTable table, std::ostream* csv)
        : m_inv(inv), m_console(console), m_notes(notes), m_platform(platform), m_connection(connection),
          m_table(std::move(table)), m_entries(liveEntries(m_table, inv.records))
    {
        // A null csv selects the table. The header is written here, so a CSV has its titles even
        // if the stream ends before the first row.
        if (csv) {
            m_csv.emplace(*csv);
            m_csvStream = csv;
            m_csv->header(liveTitles(m_table, m_entries));
        }
        m_progress = m_csv && console.errIsTerminal;
        // Messages on the terminal the table is drawn on would be overdrawn.
        m_tableOnTerminal = !m_csv && console.outIsTerminal;
    }

    int run()
    {
        m_connection.setStreamOn(true);
        m_start = Clock::now();

        QEventLoop loop;
        m_loop = &loop;
        std::optional<QSocketNotifier> stopNotifier;
        // Only where the stop request has a descriptor to watch; the ticks see it anyway.
        if (m_platform.stop && m_platform.stop->descriptor() >= 0)
            stopNotifier.emplace(m_platform.stop->descriptor(), QSocketNotifier::Read);
        if (stopNotifier)
            QObject::connect(&*stopNotifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);

        // The first tick comes after kStreamFirstInterval; tick() then sets the regular interval
        // for the chosen records.
        AsyncTimer stream;
        stream.setInterval(kStreamFirstInterval);
        stream.setOnTimer([this, &stream] {
            try {
                tick(stream);
            } catch (...) {
                // Exceptions must not pass through Qt's event loop, so this one is kept and thrown
                // again after the loop has ended.
                m_error = std::current_exception();
                m_done = true;
            }
            if (m_done)
                m_loop->quit();
        });
        stream.setEnabled(true);
        if (!stopped())
            loop.exec();
        stream.setEnabled(false);
        m_loop = nullptr;

        // Done before the rethrow, so the stream is off and the progress line is closed when
        // CommandRun writes the error.
        m_connection.setStreamOn(false);
        endProgress();
        if (m_error)
            std::rethrow_exception(m_error);
        // Stays kExitDone after a stop request or when the time is up; only failed reconnects
        // change it.
        return m_exit;
    }

private:
    bool stopped() const { return m_platform.stop && m_platform.stop->requested(); }
    bool overTime() const { return m_inv.duration && Clock::now() - m_start >= *m_inv.duration; }

    void tick(AsyncTimer& stream)
    {
        if (stopped() || overTime()) {
            m_done = true;
            return;
        }
        stream.setInterval(streamInterval(m_inv.records));
        // Two clocks for two needs: the wall clock dates the row, the steady clock measures
        // elapsed time and is not moved by a clock change. Both are taken before the reads, so a
        // slow answer does not shift the row's time.
        const auto wall = std::chrono::system_clock::now();
        const auto at = Clock::now() - m_start;
        // Records which of the chosen records were read in this tick, so that liveRowCells() can
        // tell them from values left in m_values by an earlier one.
        RecordChoice read;
        if (m_inv.records.readSet1)
            read.readSet1 = m_connection.readRecord(kStreamRecord1Id, 1, m_table, m_values);
        if (m_inv.records.readSet2)
            read.readSet2 = m_connection.readRecord(kStreamRecord2Id, 2, m_table, m_values);
        // The row is written before a lost link is dealt with, so the tick that loses the link
        // still counts as a row.
        writeRow(wall, at, read);
        if (!m_connection.linkUp())
            reconnect();
    }

    void writeRow(std::chrono::system_clock::time_point wall, Clock::duration at, RecordChoice read)
    {
        ++m_rows;
        const std::vector<QString> row = liveRowCells(m_table, m_entries, m_values, read);
        if (m_csv) {
            m_csv->row(wall, at, row);
            // Tested after each row, so a failed stream ends the command instead of letting it run
            // on without output. csvPath is set whenever there is a CSV stream.
            if (!*m_csvStream)
                throw CommandError{kExitDataFile,
                                   "cannot write " + *m_inv.csvPath + ": " + std::strerror(errno)};
            showProgress();
            return;
        }
        std::vector<std::pair<QString, QString>> rows;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            rows.push_back({m_table.entry(m_entries[i]).ParamTitle, row[i]});
        const std::string status = progressText(Clock::now() - m_start, m_rows, m_lost, m_reconnected);
        if (m_tableOnTerminal) {
            // Asked anew for each frame, so a resized terminal is followed from the next tick on.
            const auto [width, height] = m_console.terminalSize();
            // The cursor rests on the line below the table, so that line is taken too.
            m_console.out << m_tableFrame.frame(tableLines(rows, width, height - 1, status)) << std::flush;
        } else {
            // No terminal to draw on: each tick's table follows the last, as a log.
            for (const std::string& line : tableLines(rows, 100, static_cast<int>(rows.size()) + 1, status))
                m_console.out << line << '\n';
            m_console.out << '\n' << std::flush;
        }
    }

    void showProgress()
    {
        if (m_progress)
            m_notes.progress(progressText(Clock::now() - m_start, m_rows, m_lost, m_reconnected));
    }

    void endProgress()
    {
        // Brings the counts up to date before the line is closed. Without a progress line both
        // calls do nothing.
        showProgress();
        m_notes.endProgress();
    }

    void message(const std::string& text)
    {
        m_notes.note(secondsText(Clock::now() - m_start) + " s: " + text);
        // The table is drawn anew below the message rather than over it.
        m_tableFrame = InPlaceTable{};
    }

    // Runs inside tick() and blocks it, so no records are read meanwhile. Success returns to the
    // stream; a stop, the time limit or the last failed try sets m_done.
    void reconnect()
    {
        ++m_lost;
        message("link lost, reconnecting");
        m_connection.dropIfLost();
        for (int attempt = 1; attempt <= kReconnectTries; ++attempt) {
            // The pause comes before each try, the first included. Waiting on the stop object lets
            // a request cut it short; the time limit is looked at only after it.
            if ((m_platform.stop && m_platform.stop->waitFor(kReconnectPause)) || overTime()) {
                m_done = true;
                return;
            }
            // Without a stop object the wait above was skipped, so the pause is made here.
            if (!m_platform.stop)
                std::this_thread::sleep_for(kReconnectPause);
            std::string reason = "no answer";
            bool up = false;
            try {
                up = m_connection.connect();
            } catch (const SerialOpenError& e) {
                reason = std::strerror(e.systemError());
            }
            if (up) {
                ++m_reconnected;
                message("reconnected");
                // The stream mode is switched on again for the new session, as run() did for the
                // first.
                m_connection.setStreamOn(true);
                return;
            }
            message("reconnect " + std::to_string(attempt) + " of " + std::to_string(kReconnectTries) +
                    " failed: " + reason);
        }
        m_exit = kExitNoAnswer;
        m_done = true;
        message(lostMessage(m_inv) + " and " + std::to_string(kReconnectTries) + " reconnects failed");
    }

    const Invocation& m_inv;
    Console& m_console;
    Notes& m_notes;
    Platform& m_platform;
    Connection& m_connection;
    // Must stay declared before m_entries, which is computed from it in the constructor after the
    // parameter has been moved away.
    const ParameterTable m_table;
    const std::vector<int> m_entries;
    ParamValueTexts m_values;

    std::optional<CsvWriter> m_csv;
    std::ostream* m_csvStream = nullptr;
    bool m_progress = false;
    bool m_tableOnTerminal = false;
    InPlaceTable m_tableFrame;

    QEventLoop* m_loop = nullptr;
    Clock::time_point m_start{};
    long m_rows = 0;
    int m_lost = 0;
    int m_reconnected = 0;
    bool m_done = false;
    int m_exit = kExitDone;
    // Carries an exception from a tick out of the event loop to run().
    std::exception_ptr m_error;
};

int CommandRun::live()
{
    // The table is loaded and the CSV file created before connecting, so a bad file or path is
    // reported without opening the port. The file is declared before the LiveRun that writes to
    // it, and so outlives it.
    ParameterTable table = loadParameterTable(m_inv);
    std::ofstream file;
    std::ostream* csv = nullptr;
    if (m_inv.csvPath) {
        if (*m_inv.csvPath == "-") {
            csv = &m_console.out;
        } else {
            file.open(*m_inv.csvPath, std::ios::out | std::ios::trunc);
            if (!file)
                throw CommandError{kExitDataFile,
                                   "cannot create " + *m_inv.csvPath + ": " + std::strerror(errno)};
            csv = &file;
        }
    }
    connect();
    LiveRun stream(m_inv, m_console, m_notes, m_platform, *m_connection, std::move(table), csv);
    const int code = stream.run();
    finish();
    return code;
}

} // namespace

// Gives one wording for connect() and for the check's first step. The advice on permissions adds a
// second line, so callers must expect a line break in the text.
std::string portOpenMessage(const std::string& portName, const SerialOpenError& error)
{
    std::string text = "cannot open the port " + portName;
    // A system error of 0 means there is no errno to explain, so the exception's own text is used.
    if (error.systemError() != 0)
        text += ": " + std::string(std::strerror(error.systemError()));
    else
        text += ": " + std::string(error.what());
    if (error.systemError() == EACCES || error.systemError() == EPERM)
        text += "\nSerial devices belong to the group dialout: join it with "
                "\"sudo usermod -aG dialout $USER\", then log out and in again.";
    return text;
}

int run(const std::vector<std::string>& args, Console& console, Platform& platform)
{
    const ParsedArguments parsed = parseArguments(args);
    switch (parsed.outcome) {
    case ParsedArguments::Outcome::Help:
        console.out << parsed.text << std::flush;
        return kExitDone;
    case ParsedArguments::Outcome::Usage:
        console.err << parsed.text << std::flush;
        return kExitUsage;
    case ParsedArguments::Outcome::Run:
        break;
    }
    // A copy, because chooseDataFolder() may change the folder. It stays alive for the whole
    // command, which refers to it.
    Invocation inv = parsed.invocation;
    if (const auto note = chooseDataFolder(inv, platform.installedDataFolder))
        console.err << "ketrel-cli: " << *note << '\n' << std::flush;
    return CommandRun(inv, console, platform).run();
}

} // namespace ketrel::cli

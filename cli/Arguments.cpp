/*
 * Turns the command line into a ParsedArguments that says what to do next: run a command, print a
 * help or version text, or report a usage error. parseArguments walks the arguments once, filling
 * the Invocation as it goes and remembering which options belong to a single command. A bad
 * argument ends the walk at once, while help, version, a missing command and misplaced options are
 * settled after it, so options may stand before or after the command. chooseDataFolder is a
 * separate step on the resulting Invocation, which may switch its folder to the installed one. The
 * code prints nothing itself: texts and notes go back to the caller.
 */
#include "cli/Arguments.h"

#include "livedata/ParameterFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace ketrel::cli
{

namespace
{

#ifdef _WIN32
// Both variants must stay string literals, because kUsage joins them with its neighbours at
// compile time; so must KETREL_INSTALLED_DATA_DIR in the other branch.
#define KETREL_DATA_FOLDER_TEXT "files beside ketrel-cli.exe"
#else
#define KETREL_DATA_FOLDER_TEXT "files in " KETREL_INSTALLED_DATA_DIR
#endif

// Serves three paths: usageText, --help without a command, and the errors built by usageError. A
// changed option or default has to be changed here by hand as well, since nothing derives this
// text from the parser.
const char* const kUsage =
    "usage: ketrel-cli [--port NAME] [--protocol korea|obd-full] [--folder DIR] COMMAND [options]\n"
    "       ketrel-cli --help | --version\n"
    "\n"
    "commands:\n"
    "  codes        read the trouble codes and list them with their descriptions\n"
    "  clear-codes  clear the trouble codes, then read them again\n"
    "  id           read the identification records\n"
    "  live         stream live data to the terminal or into a CSV file\n"
    "  check        check the adapter and the line, step by step, with nothing but the wake-up\n"
    "\n"
    "options of every command:\n"
    "  --port NAME       COMn, a device path or SIM (the simulated unit); default COM1\n"
    "  --protocol P      korea (default) or obd-full, as \"Выбор протокола\" in the window\n"
    "  --folder DIR      where tarvo.dli and errors.txt are read; by default the current folder,\n"
    "                    or the installed " KETREL_DATA_FOLDER_TEXT " when the current one has neither\n"
    "  --help            this text; COMMAND --help describes the command\n"
    "  --version         the program's version\n"
    "\n"
    "exit codes: 0 done, 2 usage, 3 the port cannot be opened, 4 the ECU does not answer,\n"
    "            5 a data file is missing or bad, 6 no echo from the adapter\n";

const char* const kCodesHelp =
    "usage: ketrel-cli [options] codes [--json]\n"
    "\n"
    "Reads the trouble codes stored in the ECU and prints the lines the window lists: the\n"
    "separator, the count, and one line per code with its description from errors.txt.\n"
    "Without errors.txt the codes are listed without descriptions, and a note goes to stderr.\n"
    "\n"
    "  --json   print {\"count\": N, \"codes\": [{\"code\", \"description\", \"status\"}]} instead;\n"
    "           description is null where errors.txt has none, status is the record's status byte\n";

const char* const kClearCodesHelp =
    "usage: ketrel-cli [options] clear-codes [--yes]\n"
    "\n"
    "Lists the stored trouble codes and asks before clearing them, then clears them and reads\n"
    "them again to show what the ECU still holds (the window's lines).\n"
    "\n"
    "  --yes    clear without asking; needed when standard input is not a terminal\n";

const char* const kIdHelp =
    "usage: ketrel-cli [options] id [--json]\n"
    "\n"
    "Reads the main identification (part number, VIN, ROM checksum) and the additional records\n"
    "0x90 to 0x99, and prints one \"name: value\" line each.\n"
    "\n"
    "  --json   print them as one JSON object instead\n";

const char* const kLiveHelp =
    "usage: ketrel-cli [options] live [--records 1|2|both] [--csv FILE] [--seconds N]\n"
    "\n"
    "Streams the live-data records at the window's rate (one record every 200 ms, both every\n"
    "400 ms). Without --csv the values are shown in a table on the terminal, redrawn in place.\n"
    "Ctrl+C stops cleanly. A lost link is reconnected; after three failed reconnects the\n"
    "command ends with exit code 4.\n"
    "\n"
    "  --records R   1 (default), 2 or both\n"
    "  --csv FILE    write one row per tick: ISO 8601 time, seconds since the start, then one\n"
    "                column per parameter of the records, titled as in tarvo.dli; \"----\" where\n"
    "                the record was not read in that row, empty where there is no value.\n"
    "                FILE - is standard output\n"
    "  --seconds N   stop after N seconds\n";

const char* const kCheckHelp =
    "usage: ketrel-cli [options] check [--json]\n"
    "\n"
    "Checks the adapter and the line, one step after another, each with its result and time:\n"
    "the port opens; on Linux, the USB adapter's chip and its latency timer (lowered to 1 ms\n"
    "where the system lets it); the adapter echoes the request; the unit answers\n"
    "StartCommunication after the wake-up, with its key bytes; StopCommunication. Only these\n"
    "two requests go on the line, so no unit takes anything else for a request.\n"
    "\n"
    "  --json   print the steps as one JSON object instead\n"
    "\n"
    "exit codes: 0 the unit answered, 3 the port cannot be opened, 6 no echo (the adapter is not\n"
    "            powered from the car, not on the line, or this is not its port), 4 the adapter\n"
    "            echoes but the unit does not answer\n";

// Names are matched whole and case-sensitively, so "Codes" or "clear" is unknown. A new command
// needs an entry here, a case in helpOf, and an owner for its options in parseArguments.
const std::map<std::string, Command> kCommands{
    {"codes", Command::Codes}, {"clear-codes", Command::ClearCodes},
    {"id", Command::Id},       {"live", Command::Live},
    {"check", Command::Check},
};

// The returned pointer refers to a string literal, so it stays valid for the whole run.
const char* helpOf(Command command)
{
    switch (command) {
    case Command::Codes:
        return kCodesHelp;
    case Command::ClearCodes:
        return kClearCodesHelp;
    case Command::Id:
        return kIdHelp;
    case Command::Live:
        return kLiveHelp;
    case Command::Check:
        return kCheckHelp;
    }
    // Reached just for a value outside the listed cases. With no default in the switch, a compiler
    // that warns about unhandled enumerators can point out a newly added command.
    return kUsage;
}

// For errors not tied to one command, including those found before the command is known; the
// general usage follows the message. The result is a fresh object, so whatever was parsed so far
// is dropped.
ParsedArguments usageError(const std::string& message)
{
    ParsedArguments parsed;
    parsed.outcome = ParsedArguments::Outcome::Usage;
    parsed.text = "ketrel-cli: " + message + "\n" + kUsage;
    return parsed;
}

// Shows the help of one command instead of the long general text. For a bad value the caller
// passes the option's own command, so "codes --records 9" prints the help of live.
ParsedArguments commandUsageError(const std::string& message, Command command)
{
    ParsedArguments parsed;
    parsed.outcome = ParsedArguments::Outcome::Usage;
    parsed.text = "ketrel-cli: " + message + "\n" + helpOf(command);
    return parsed;
}

// Accepts a whole-string number above 0 and up to 86400, fractions included: "2.5" gives 2500 ms,
// while "10s", "nan", "-1" and "86401" give nullopt.
std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so a stale value from
    // an earlier call would refuse a good number.
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    // A day at most: beyond that a number is more likely a typing error than a drive.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 86400)
        return std::nullopt;
    // Rounds to the nearest millisecond instead of cutting off: "1.0006" gives 1001 ms. The range
    // check above keeps the product at 86400000 at most, well within long long.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

// The pair stands for the first and second record. Matching is exact, so "0", "3" or "Both" gives
// nullopt.
std::optional<RecordChoice> parseRecords(const std::string& text)
{
    if (text == "1")
        return RecordChoice{true, false};
    if (text == "2")
        return RecordChoice{false, true};
    if (text == "both")
        return RecordChoice{true, true};
    return std::nullopt;
}

} // namespace

std::string usageText()
{
    return kUsage;
}

// Expects the arguments without the program's name, since args[0] is already parsed as an option
// or command. An option given twice keeps its last value.
ParsedArguments parseArguments(const std::vector<std::string>& args)
{
    ParsedArguments parsed;
    // An alias into parsed, so what the loop stores is returned with it at the end.
    Invocation& inv = parsed.invocation;
    std::optional<Command> command;
    bool help = false;
    bool version = false;

    // Options that belong to one command, so that "codes --seconds 3" is refused, not ignored.
    std::vector<std::pair<std::string, Command>> commandOptions;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits "--name=value" at the first equals sign, so "--csv=a=b.csv" keeps "a=b.csv" as
        // its value. Short options are not split: "-y=1" stays whole and ends as an unknown
        // option.
        if (name.rfind("--", 0) == 0) {
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
        }
        // Yields the inline value if there is one, even an empty one, else the next argument. Call
        // it once per option, since it moves i past what it takes. The next argument is taken
        // whatever it looks like, which is how "--csv -" gets through without the dash being read
        // as an option.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // True when no "=value" was attached, as options without a value require.
        auto flag = [&]() { return !inlineValue; };

        if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else if (name == "--port") {
            const auto v = value();
            if (!v || v->empty())
                return usageError("--port needs a port name");
            inv.port = *v;
        } else if (name == "--protocol") {
            const auto v = value();
            if (v && *v == "korea")
                inv.protocol = TroubleCodeVariant::Korea;
            else if (v && *v == "obd-full")
                inv.protocol = TroubleCodeVariant::ObdFull;
            else
                return usageError("--protocol is korea or obd-full");
        } else if (name == "--folder") {
            const auto v = value();
            if (!v || v->empty())
                return usageError("--folder needs a folder");
            inv.folder = *v;
            inv.folderGiven = true;
        } else if (name == "--json") {
            if (!flag())
                return usageError("--json takes no value");
            inv.json = true;
            // Codes is a nominal owner here; the check after the loop widens it to id and check.
            commandOptions.push_back({name, Command::Codes});
        } else if (name == "--yes" || name == "-y") {
            if (!flag())
                return usageError("--yes takes no value");
            inv.yes = true;
            commandOptions.push_back({name, Command::ClearCodes});
        } else if (name == "--records") {
            const auto v = value();
            const auto records = v ? parseRecords(*v) : std::nullopt;
            if (!records)
                return commandUsageError("--records is 1, 2 or both", Command::Live);
            inv.records = *records;
            commandOptions.push_back({name, Command::Live});
        } else if (name == "--csv") {
            const auto v = value();
            if (!v || v->empty())
                return commandUsageError("--csv needs a file name", Command::Live);
            inv.csvPath = *v;
            commandOptions.push_back({name, Command::Live});
        } else if (name == "--seconds") {
            const auto v = value();
            const auto duration = v ? parseSeconds(*v) : std::nullopt;
            if (!duration)
                return commandUsageError("--seconds needs a number of seconds above 0", Command::Live);
            inv.duration = duration;
            commandOptions.push_back({name, Command::Live});
        } else if (!name.empty() && name[0] == '-') {
            return usageError("unknown option " + args[i]);
        } else if (!command) {
            // The first argument that is not an option must be the command; a second one is
            // refused below.
            const auto found = kCommands.find(name);
            if (found == kCommands.end())
                return usageError("unknown command " + name);
            command = found->second;
        } else {
            return usageError("unexpected argument " + name);
        }
    }

    // With both --help and --version given, help wins. Neither needs a command, and both skip the
    // check of misplaced options, but an error met in the loop has already returned.
    if (version && !help) {
        parsed.outcome = ParsedArguments::Outcome::Help;
        parsed.text = "ketrel-cli " KETREL_VERSION "\n";
        return parsed;
    }
    if (help) {
        parsed.outcome = ParsedArguments::Outcome::Help;
        parsed.text = command ? helpOf(*command) : kUsage;
        return parsed;
    }
    if (!command)
        return usageError("no command given");
    inv.command = *command;

    // Done after the loop because the command may follow its options: "--seconds 3 codes" is
    // refused just like "codes --seconds 3". The first misfit in the order given is reported.
    for (const auto& [option, owner] : commandOptions) {
        // --json serves codes, id and check alike.
        const bool fits = owner == *command ||
                          (option == "--json" && (*command == Command::Id || *command == Command::Check));
        if (!fits)
            return commandUsageError(option + " is not an option of this command", *command);
    }

    parsed.outcome = ParsedArguments::Outcome::Run;
    return parsed;
}

// Changes inv.folder and returns a note naming the new folder, or leaves it alone and returns
// nullopt. A folder given with --folder is kept even if it holds no data files.
std::optional<std::string> chooseDataFolder(Invocation& inv, const std::string& installed)
{
    if (inv.folderGiven || installed.empty())
        return std::nullopt;
    // Either file is enough. A current folder with just errors.txt therefore stays in use, and the
    // two files are not gathered from different folders.
    const auto holdsData = [](const QString& folder) {
        return !findParameterFile(folder).isEmpty() ||
               QFileInfo::exists(QDir(folder).filePath(kTroubleCodeFileName));
    };
    const QString current = QString::fromStdString(inv.folder);
    const QString other = QString::fromStdString(installed);
    // When neither folder has data the current one is kept too, so the switch happens only if it
    // gains something.
    if (holdsData(current) || !holdsData(other))
        return std::nullopt;
    inv.folder = installed;
    return "reading " + std::string(kParameterFileName) + " and " + kTroubleCodeFileName.toStdString() +
           " from " + installed;
}

} // namespace ketrel::cli

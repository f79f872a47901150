#pragma once

#include "cli/Arguments.h"
#include "cli/StopSignal.h"
#include "link/LinkTiming.h"
#include "platform/SerialPort.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ketrel::cli
{

enum ExitCode : int {
    kExitDone = 0,
    // Anything the other codes do not cover, such as running out of memory.
    kExitFailure = 1,
    kExitUsage = 2,
    kExitPort = 3,
    kExitNoAnswer = 4,
    kExitDataFile = 5,
    // The adapter echoes nothing: it is not powered, not on the line, or not on this port.
    kExitNoEcho = 6,
    // A command other than live that Ctrl+C ended before it was done, as shells count a SIGINT.
    kExitInterrupted = 130,
};

// A lost link is connected again after this pause, up to this many times in a row.
inline constexpr std::chrono::milliseconds kReconnectPause{1000};
inline constexpr int kReconnectTries = 3;

// The port could not be opened: the port, the system's reason and, for a permission error, what
// to do about it.
std::string portOpenMessage(const std::string& portName, const SerialOpenError& error);

// Where the commands read and write; the program gives the process's streams and terminal, the
// tests their own.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    bool inIsTerminal = false;
    // Columns and rows of the terminal standard output shows.
    std::function<std::pair<int, int>()> terminalSize = [] { return std::pair<int, int>{80, 24}; };
    // One line the user typed; nullopt at the end of input. Called on a thread of its own.
    std::function<std::optional<std::string>()> readLine = [] { return std::optional<std::string>{}; };
};

struct Platform {
    // The port for a name as the setup dialog takes it, with that name in its settings.
    std::function<std::unique_ptr<SerialPort>(const std::string& portName)> makePort;
    StopSignal* stop = nullptr;
    // The installed data files' folder, used when the current one has neither; empty for none.
    std::string installedDataFolder;
    // Where check looks up a USB adapter; empty for none. The program gives the system's.
    std::string sysfsRoot;
};

// The whole program after its name: parses, runs the command, gives the exit code. Needs a
// QCoreApplication on the calling thread.
int run(const std::vector<std::string>& args, Console& console, Platform& platform);

} // namespace ketrel::cli

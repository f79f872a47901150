#pragma once

#include "diagnostics/TroubleCodes.h"
#include "livedata/Decoding.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ketrel::cli
{

enum class Command { Codes, ClearCodes, Id, Live, Check };

struct Invocation {
    // As in the setup dialog: COMn, a device path, or SIM. The window starts with COM1 too.
    std::string port = "COM1";
    // The window opens with Korea selected.
    TroubleCodeVariant protocol = TroubleCodeVariant::Korea;
    // Where tarvo.dli and errors.txt are read; the current folder, as the window, unless --folder
    // names one (folderGiven) or chooseDataFolder() finds them only in the installed folder.
    std::string folder = ".";
    bool folderGiven = false;
    Command command = Command::Codes;

    bool json = false;
    bool yes = false;
    // The window's record choice starts at record 1.
    RecordChoice records{true, false};
    // "-" is standard output.
    std::optional<std::string> csvPath;
    std::optional<std::chrono::milliseconds> duration;
};

struct ParsedArguments {
    enum class Outcome {
        Run,   // invocation is set
        Help,  // text is the help or version asked for, printed on standard output, exit 0
        Usage, // text is the error and the usage, printed on standard error, exit 2
    };
    Outcome outcome = Outcome::Usage;
    Invocation invocation;
    std::string text;
};

// The arguments after the program name. Options of the program may stand before or after the
// command; "--name=value" and "--name value" are both taken.
ParsedArguments parseArguments(const std::vector<std::string>& args);

std::string usageText();

// Without --folder, an installed program still finds its data from any folder: the current folder
// when it holds tarvo.dli or errors.txt, else `installed` when that does (an empty `installed` is
// none). Returns the note for standard error when the folder is not the current one.
std::optional<std::string> chooseDataFolder(Invocation& inv, const std::string& installed);

} // namespace ketrel::cli

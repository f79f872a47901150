// ketrel-cli: the tester without the window, for reports, recordings and scripts.

#include "cli/Commands.h"
#include "link/AdapterCheck.h"
#include "platform/SwitchedPort.h"
#include "platform/SystemSerialPort.h"
#include "sim/SimFactory.h"

#include <QCoreApplication>
#include <QDir>

#include <iostream>

#ifdef _WIN32
#include "cli/WinConsole.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace
{

#ifdef _WIN32
// The data files are installed beside the program.
std::string installedDataFolder()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString();
}
#else
std::string installedDataFolder()
{
    return KETREL_INSTALLED_DATA_DIR;
}

bool isTerminal(int descriptor)
{
    return ::isatty(descriptor) == 1;
}

std::pair<int, int> terminalSize()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
        return {size.ws_col, size.ws_row};
    return {80, 24};
}
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ketrel::cli::StopSignal stop;
    stop.installHandlers();

    ketrel::cli::Console console{std::cout, std::cerr};
#ifdef _WIN32
    // UTF-8 text reaches a console as wide characters; files and pipes get the same bytes as on Linux.
    ketrel::cli::WinConsoleStreams streams;
    console.outIsTerminal = ketrel::cli::isConsole(ketrel::cli::StdStream::Out);
    console.errIsTerminal = ketrel::cli::isConsole(ketrel::cli::StdStream::Err);
    console.inIsTerminal = ketrel::cli::isConsole(ketrel::cli::StdStream::In);
    console.terminalSize = ketrel::cli::consoleSize;
#else
    console.outIsTerminal = isTerminal(STDOUT_FILENO);
    console.errIsTerminal = isTerminal(STDERR_FILENO);
    console.inIsTerminal = isTerminal(STDIN_FILENO);
    console.terminalSize = terminalSize;
#endif
    console.readLine = []() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        return line;
    };

    ketrel::cli::Platform platform;
    platform.stop = &stop;
    platform.installedDataFolder = installedDataFolder();
    platform.sysfsRoot = ketrel::defaultSysfsRoot();
    platform.makePort = [](const std::string& name) -> std::unique_ptr<ketrel::SerialPort> {
        ketrel::SerialSettings settings;
        settings.port = name;
        return std::make_unique<ketrel::SwitchedPort>(
            [](const std::string& portName) {
                return portName == ketrel::kSimPortName ? ketrel::makeSimulatedPort()
                                                        : ketrel::makeSystemSerialPort();
            },
            settings);
    };

#ifdef _WIN32
    // argv is in the ANSI code page; Qt has the command line as Windows gave it, in UTF-16.
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments().mid(1))
        args.push_back(arg.toStdString());
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    return ketrel::cli::run(args, console, platform);
}

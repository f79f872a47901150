// ketrel-cli: the tester without the window, for reports, recordings and scripts.

#include "cli/Commands.h"
#include "platform/SwitchedPort.h"
#include "platform/posix/PosixSerialPort.h"
#include "sim/SimFactory.h"

#include <QCoreApplication>

#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ketrel::cli::StopSignal stop;
    stop.installHandlers();

    ketrel::cli::Console console{std::cout, std::cerr};
    console.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    console.terminalSize = [] {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
            return std::pair<int, int>{size.ws_col, size.ws_row};
        return std::pair<int, int>{80, 24};
    };
    console.readLine = []() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        return line;
    };

    ketrel::cli::Platform platform;
    platform.stop = &stop;
    platform.makePort = [](const std::string& name) -> std::unique_ptr<ketrel::SerialPort> {
        ketrel::SerialSettings settings;
        settings.port = name;
        return std::make_unique<ketrel::SwitchedPort>(
            [](const std::string& portName) {
                return portName == ketrel::kSimPortName ? ketrel::makeSimulatedPort()
                                                        : ketrel::makePosixSerialPort();
            },
            settings);
    };

    std::vector<std::string> args(argv + 1, argv + argc);
    return ketrel::cli::run(args, console, platform);
}

#pragma once

#include <memory>
#include <streambuf>
#include <utility>

namespace ketrel::cli
{

enum class StdStream { In, Out, Err };

// Whether the standard stream is a console (not a file or a pipe).
bool isConsole(StdStream stream);
// Columns and rows of the console window standard output is shown in; 80 by 24 without one.
std::pair<int, int> consoleSize();

// While it lives, std::cout and std::cerr write UTF-8 to a console as UTF-16 through WriteConsoleW,
// so that Russian text is readable whatever the console's code page, and the console takes the
// escape sequences of the live table and the progress line. Other targets get the bytes unchanged.
class WinConsoleStreams
{
public:
    WinConsoleStreams();
    ~WinConsoleStreams();
    WinConsoleStreams(const WinConsoleStreams&) = delete;
    WinConsoleStreams& operator=(const WinConsoleStreams&) = delete;

private:
    std::unique_ptr<std::streambuf> m_out;
    std::unique_ptr<std::streambuf> m_err;
    std::streambuf* m_oldOut = nullptr;
    std::streambuf* m_oldErr = nullptr;
};

} // namespace ketrel::cli

/*
 * Swaps the buffers of std::cout and std::cerr for one that gathers UTF-8 bytes and hands them to
 * the console as UTF-16. A stream is swapped if it is a console; a file or pipe keeps its own
 * buffer. Bytes wait in the buffer until a newline, a flush or its destruction. The destructor of
 * WinConsoleStreams puts the old buffers back before the new ones are destroyed.
 */
#include "cli/WinConsole.h"

#include <iostream>
#include <string>

#include <windows.h>

namespace ketrel::cli
{

namespace
{

HANDLE handleOf(StdStream stream)
{
    switch (stream) {
    case StdStream::In:
        return GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Out:
        return GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::Err:
        return GetStdHandle(STD_ERROR_HANDLE);
    }
    // Reached by a value outside the enumeration; isConsole turns this handle into false.
    return INVALID_HANDLE_VALUE;
}

// Bytes of an unfinished UTF-8 sequence at the end of `text`, kept for the next write so that a
// character is never split between two conversions.
std::size_t unfinishedTail(const std::string& text)
{
    // Steps back from the end to the last byte that is not a continuation byte (10xxxxxx) and
    // compares the length it announces with the bytes present. A text ending in E2 82 stops at
    // back = 2 with length 3, so 2 bytes are kept; E2 82 AC stops at back = 3 and keeps none.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? back : 0;
        }
    }
    // Reached with an empty text or with continuation bytes alone in the places looked at: nothing
    // is held back, so malformed input cannot pile up.
    return 0;
}

class ConsoleBuffer : public std::streambuf
{
public:
    explicit ConsoleBuffer(HANDLE console) : m_console(console) {}
    ~ConsoleBuffer() override { flushText(true); }

protected:
    // No put area is ever set, so single characters arrive here one by one.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_text.push_back(traits_type::to_char_type(c));
        if (c == '\n')
            flushText(false);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_text.append(s, static_cast<std::size_t>(n));
        // The flush is not cut at the newline: what follows it goes out too, except an unfinished
        // character.
        if (m_text.find('\n') != std::string::npos)
            flushText(false);
        return n;
    }

    int sync() override
    {
        flushText(false);
        return 0;
    }

private:
    void flushText(bool all)
    {
        const std::size_t keep = all ? 0 : unfinishedTail(m_text);
        const int bytes = static_cast<int>(m_text.size() - keep);
        if (bytes <= 0)
            return;
        // The first call, without a target, returns the number of UTF-16 units needed; the second
        // fills the string.
        const int chars = MultiByteToWideChar(CP_UTF8, 0, m_text.data(), bytes, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(chars), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, m_text.data(), bytes, wide.data(), chars);
        DWORD written = 0;
        WriteConsoleW(m_console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        m_text.erase(0, static_cast<std::size_t>(bytes));
    }

    HANDLE m_console;
    std::string m_text;
};

std::unique_ptr<std::streambuf> consoleBufferFor(StdStream stream)
{
    if (!isConsole(stream))
        return nullptr;
    HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode))
        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return std::make_unique<ConsoleBuffer>(handle);
}

} // namespace

bool isConsole(StdStream stream)
{
    DWORD mode = 0;
    const HANDLE handle = handleOf(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::pair<int, int> consoleSize()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handleOf(StdStream::Out), &info)) {
        // The window's corners are inclusive, hence the + 1: Left 0 and Right 119 make 120
        // columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns > 0 && rows > 0)
            return {columns, rows};
    }
    return {80, 24};
}

WinConsoleStreams::WinConsoleStreams()
    : m_out(consoleBufferFor(StdStream::Out)), m_err(consoleBufferFor(StdStream::Err))
{
    if (m_out)
        m_oldOut = std::cout.rdbuf(m_out.get());
    if (m_err)
        m_oldErr = std::cerr.rdbuf(m_err.get());
}

WinConsoleStreams::~WinConsoleStreams()
{
    if (m_out) {
        // Must come before the old buffer returns, or the text still held would miss this flush.
        std::cout.flush();
        std::cout.rdbuf(m_oldOut);
    }
    if (m_err) {
        std::cerr.flush();
        std::cerr.rdbuf(m_oldErr);
    }
}

} // namespace ketrel::cli

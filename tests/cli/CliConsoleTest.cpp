// The installed command-line tools in a Windows console, read back from the console's screen buffer
// as a user sees it: Russian text readable under a code page that is not UTF-8, and Ctrl+C ending
// a recording cleanly. Runs beside ketrel-cli.exe, ketrel-dli.exe and the data files.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{

std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// A console of this process's own, wide enough that no line wraps. One for the whole run: Wine's
// FreeConsole does not return.
class Console
{
public:
    static Console& instance()
    {
        static Console console;
        return console;
    }

    // Emptied, with the output and input code page.
    Console& reset(UINT codePage)
    {
        SetConsoleOutputCP(codePage);
        SetConsoleCP(codePage);
        DWORD written = 0;
        FillConsoleOutputCharacterW(m_out, L' ', kWidth * kRows, COORD{0, 0}, &written);
        SetConsoleCursorPosition(m_out, COORD{0, 0});
        return *this;
    }

    bool ok() const { return m_ok && m_out != INVALID_HANDLE_VALUE && m_in != INVALID_HANDLE_VALUE; }
    HANDLE out() const { return m_out; }
    HANDLE in() const { return m_in; }

    // The lines shown so far, trailing blanks cut.
    std::vector<std::wstring> lines() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(m_out, &info);
        std::vector<std::wstring> out;
        for (SHORT row = 0; row <= info.dwCursorPosition.Y && row < kRows; ++row) {
            std::wstring line(kWidth, L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(m_out, line.data(), kWidth, COORD{0, row}, &read);
            line.resize(read);
            line.erase(line.find_last_not_of(L' ') + 1);
            out.push_back(line);
        }
        return out;
    }

    bool shows(const std::wstring& text) const
    {
        for (const std::wstring& line : lines()) {
            if (line.find(text) != std::wstring::npos)
                return true;
        }
        return false;
    }

    std::wstring dump() const
    {
        std::wstring all;
        for (const std::wstring& line : lines())
            all += line + L"\n";
        return all;
    }

private:
    Console()
    {
        // The test's own output stays where it went; the tools get the console's handles.
        const HANDLE saved[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                GetStdHandle(STD_ERROR_HANDLE)};
        FreeConsole();
        m_ok = AllocConsole() != 0;
        SetStdHandle(STD_INPUT_HANDLE, saved[0]);
        SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
        SetStdHandle(STD_ERROR_HANDLE, saved[2]);
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherited, OPEN_EXISTING, 0, nullptr);
        m_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, OPEN_EXISTING, 0, nullptr);
        SetConsoleScreenBufferSize(m_out, COORD{kWidth, kRows});
    }

    static constexpr SHORT kWidth = 200;
    static constexpr SHORT kRows = 400;
    bool m_ok = false;
    HANDLE m_out = INVALID_HANDLE_VALUE;
    HANDLE m_in = INVALID_HANDLE_VALUE;
};

std::string narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Started on the console, in the program's folder, as typed at its prompt.
PROCESS_INFORMATION start(const Console& console, const std::wstring& commandLine)
{
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = console.in();
    startup.hStdOutput = console.out();
    startup.hStdError = console.out();
    PROCESS_INFORMATION process{};
    const std::wstring folder = programFolder();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                        &process))
        ADD_FAILURE() << "cannot start " << narrow(commandLine);
    return process;
}

DWORD finish(PROCESS_INFORMATION& process, DWORD timeoutMs = 60000)
{
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "did not end in " << timeoutMs << " ms";
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

struct Shown {
    const char* name;
    const wchar_t* command;
    DWORD exit;
    const wchar_t* line;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << s.name;
}

class ToolInConsole : public testing::TestWithParam<std::tuple<Shown, UINT>>
{
};

// 866 is the Russian console's code page, 437 one without Cyrillic: the text comes out the same.
TEST_P(ToolInConsole, ShowsRussianText)
{
    const auto& [shown, codePage] = GetParam();
    Console& console = Console::instance().reset(codePage);
    ASSERT_TRUE(console.ok());
    PROCESS_INFORMATION process = start(console, shown.command);
    EXPECT_EQ(finish(process), shown.exit);
    EXPECT_TRUE(console.shows(shown.line)) << narrow(console.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolInConsole,
    testing::Combine(
        testing::Values(Shown{"cli_codes", L"ketrel-cli.exe --port SIM codes", 0,
                              L"P0102 :  Низкий уровень сигнала датчика массового расхода воздуха"},
                        Shown{"cli_help", L"ketrel-cli.exe --help", 0,
                              L"as \"Выбор протокола\" in the window"},
                        Shown{"dli_check", L"ketrel-dli.exe check tarvo.dli", 0,
                              L"Температура охлаждающей жидкости, °C"}),
        testing::Values(866u, 437u)),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).name) + "_" + std::to_string(std::get<1>(p.param));
    });

// Ctrl+C in the console ends a recording as its normal end does: exit 0, the file complete.
TEST(CliInConsole, CtrlCEndsARecordingCleanly)
{
    Console& console = Console::instance().reset(866);
    ASSERT_TRUE(console.ok());
    const std::wstring csv = programFolder() + L"console-drive.csv";
    DeleteFileW(csv.c_str());
    PROCESS_INFORMATION process =
        start(console, L"ketrel-cli.exe --port SIM live --records both --seconds 60 --csv console-drive.csv");
    Sleep(5000);
    // Ctrl+C reaches every process of the console; this one lets it pass.
    SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_EQ(finish(process, 15000), 0u) << narrow(console.dump());
    SetConsoleCtrlHandler(nullptr, FALSE);

    HANDLE file = CreateFileW(csv.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string text(1 << 20, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t rows = 0;
    for (char c : text)
        rows += c == '\n' ? 1 : 0;
    // The header and rows every 400 ms for about 4 s after the connect.
    EXPECT_GE(rows, 4u) << text;
    DeleteFileW(csv.c_str());
}

} // namespace

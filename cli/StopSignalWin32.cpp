#include "cli/StopSignal.h"

#include <stdexcept>

#include <windows.h>

namespace ketrel::cli
{

namespace
{

std::atomic<StopSignal*> g_installed{nullptr};

// Windows calls this on a thread of its own. For a closing console, logoff or shutdown the process
// is ended once the handler returns, so the handler waits for the command to end properly first.
BOOL WINAPI onConsoleControl(DWORD event)
{
    StopSignal* stop = g_installed.load();
    if (!stop)
        return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (stop->requested())
            ExitProcess(130);
        stop->request();
        return TRUE;
    }
    stop->request();
    // Windows allows about five seconds; the disconnect takes well under one.
    Sleep(4000);
    return TRUE;
}

} // namespace

StopSignal::StopSignal()
{
    m_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_event)
        throw std::runtime_error("CreateEvent");
}

StopSignal::~StopSignal()
{
    StopSignal* self = this;
    if (g_installed.compare_exchange_strong(self, nullptr))
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
    CloseHandle(m_event);
}

void StopSignal::installHandlers()
{
    g_installed = this;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void StopSignal::request() noexcept
{
    m_requested = true;
    SetEvent(m_event);
}

int StopSignal::descriptor() const
{
    return -1;
}

bool StopSignal::waitFor(std::chrono::milliseconds span) const
{
    if (requested())
        return true;
    WaitForSingleObject(m_event, static_cast<DWORD>(span.count()));
    return requested();
}

} // namespace ketrel::cli

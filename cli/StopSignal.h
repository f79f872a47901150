#pragma once

#include <atomic>
#include <chrono>

namespace ketrel::cli
{

// Ctrl+C (and the terminal closing, and a kill) ask the command to end; it then ends as it would
// at its normal end, with StopCommunication and the port closed. A second Ctrl+C ends the program at
// once. On POSIX systems the request is also readable from a descriptor, so that an event loop
// wakes for it; on Windows the handler of the console's control events asks for the stop.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // SIGINT, SIGTERM and SIGHUP, or the console's Ctrl+C, Ctrl+Break and close; one instance at a
    // time.
    void installHandlers();

    // Async-signal-safe, any thread.
    void request() noexcept;
    bool requested() const { return m_requested.load(); }
    // Readable once requested; -1 where there is none (Windows).
    int descriptor() const;
    // Sleeps up to `span`; true when a stop was requested.
    bool waitFor(std::chrono::milliseconds span) const;

private:
    std::atomic<bool> m_requested{false};
#ifdef _WIN32
    void* m_event = nullptr; // a manual-reset event
#else
    int m_pipe[2] = {-1, -1};
#endif
};

} // namespace ketrel::cli

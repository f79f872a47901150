#pragma once

#include <atomic>
#include <chrono>

namespace ketrel::cli
{

// Ctrl+C (and the terminal closing, and a kill) ask the command to end; it then ends as it would
// at its normal end, with StopCommunication and the port closed. A second Ctrl+C ends the program at
// once. The request is also readable from a descriptor, so that an event loop wakes for it.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // SIGINT, SIGTERM and SIGHUP; one instance at a time.
    void installHandlers();

    // Async-signal-safe, any thread.
    void request() noexcept;
    bool requested() const { return m_requested.load(); }
    // Readable once requested.
    int descriptor() const { return m_pipe[0]; }
    // Sleeps up to `span`; true when a stop was requested.
    bool waitFor(std::chrono::milliseconds span) const;

private:
    std::atomic<bool> m_requested{false};
    int m_pipe[2] = {-1, -1};
};

} // namespace ketrel::cli

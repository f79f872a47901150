#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace ketrel::soak
{

// Follows an established link through samples of LinkUp and the port's state. A link is lost when
// LinkUp goes false; the program has noticed it once its supervision closed the port. An episode
// in which LinkUp stays false with the port open for longer than the limit counts as undetected,
// whether it ends in a close, in LinkUp coming back, or not at all. Thread-safe.
class LinkLossTracker
{
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkLossTracker(Clock::duration limit) : m_limit(limit) {}

    // A connect succeeded: from now on the link is followed.
    void established();
    void sample(Clock::time_point at, bool linkUp, bool portOpen);
    // An established link not yet seen lost. A reconnect must wait for this to end: a port closed and
    // opened again between two samples would hide the loss.
    bool following() const;
    // Ends an episode still open at the end of the run.
    void finish(Clock::time_point at);

    struct Figures {
        std::size_t lost = 0;
        std::size_t undetected = 0;
        // LinkUp went false and came back without the port being closed.
        std::size_t dips = 0;
        Clock::duration longestDetection{};
        Clock::duration medianDetection{};
    };
    Figures figures() const;

private:
    enum class State { Idle, Up, Down };
    static constexpr std::size_t kBuckets = 1000;

    void recordDetection(Clock::duration latency);

    mutable std::mutex m_mutex;
    const Clock::duration m_limit;
    State m_state = State::Idle;
    Clock::time_point m_downSince{};
    bool m_flagged = false;
    Figures m_figures;
    // Detection times by whole milliseconds, the last bucket taking all beyond: the median
    // without keeping every sample of an hour-long run.
    std::array<std::size_t, kBuckets> m_histogram{};
};

} // namespace ketrel::soak

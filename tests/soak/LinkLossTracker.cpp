/*
 * Turns timed samples into loss figures through a small state machine. established() arms it,
 * sample() moves it between Up and Down, and a seen port close or finish() puts it back to Idle,
 * where samples are ignored. One mutex guards state, figures and histogram.
 */
#include "tests/soak/LinkLossTracker.h"

#include <algorithm>

namespace ketrel::soak
{

void LinkLossTracker::established()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = State::Up;
    m_flagged = false;
}

// The caller must already hold m_mutex, which is not recursive.
void LinkLossTracker::recordDetection(Clock::duration latency)
{
    ++m_figures.lost;
    m_figures.longestDetection = std::max(m_figures.longestDetection, latency);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency).count();
    // Clamped into the array: 2.7 ms counts in bucket 2, 1500 ms in bucket 999.
    ++m_histogram[std::min<std::size_t>(static_cast<std::size_t>(std::max<long long>(ms, 0)), kBuckets - 1)];
    m_state = State::Idle;
}

void LinkLossTracker::sample(Clock::time_point at, bool linkUp, bool portOpen)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_state) {
    case State::Idle:
        return;
    case State::Up:
        if (!portOpen) {
            // Both changed between two samples; the close came within one sampling period.
            recordDetection(Clock::duration::zero());
        } else if (!linkUp) {
            m_state = State::Down;
            m_downSince = at;
            m_flagged = false;
        }
        return;
    case State::Down:
        // The flag keeps later samples of the same episode from counting it again; a close
        // afterwards still adds to lost.
        if (!m_flagged && at - m_downSince > m_limit) {
            m_flagged = true;
            ++m_figures.undetected;
        }
        if (!portOpen) {
            recordDetection(at - m_downSince);
        } else if (linkUp) {
            ++m_figures.dips;
            m_state = State::Up;
        }
        return;
    }
}

bool LinkLossTracker::following() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state != State::Idle;
}

void LinkLossTracker::finish(Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == State::Down && !m_flagged && at - m_downSince > m_limit) {
        m_flagged = true;
        ++m_figures.undetected;
    }
    m_state = State::Idle;
}

LinkLossTracker::Figures LinkLossTracker::figures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Figures f = m_figures;
    std::size_t seen = 0;
    for (std::size_t ms = 0; ms < kBuckets && f.lost > 0; ++ms) {
        seen += m_histogram[ms];
        // The lower median: with 5 losses, the bucket holding the third smallest latency, since 2
        // * 3 >= 5.
        if (2 * seen >= f.lost) {
            f.medianDetection = std::chrono::milliseconds(ms);
            break;
        }
    }
    return f;
}

} // namespace ketrel::soak

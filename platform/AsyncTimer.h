#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace ketrel {

// A timer whose handler runs on the UI thread, never nested inside itself. The next event is due one
// interval after the previous one fell due, or one interval after the handler returned when the
// handler returned after that due time. Enabling an enabled timer or setting the interval it has
// changes nothing; disabling holds the countdown and drops an event not yet handled; enabling again
// resumes it, so an overdue event comes at once. The first enabling starts the count. A new interval
// counts from where the current countdown began, so shortening it may make the event due at once.
// The handler runs inside the error guard. Use it from the thread it lives in only.
class AsyncTimer : public QObject {
    Q_OBJECT
public:
    explicit AsyncTimer(QObject* parent = nullptr);
    ~AsyncTimer() override;

    void setInterval(std::uint16_t ms);
    std::uint16_t interval() const;
    void setEnabled(bool on);
    bool isEnabled() const;
    void setOnTimer(std::function<void()> handler);

private:
    using Clock = std::chrono::steady_clock;

    void fire();
    void arm();
    Clock::time_point due() const;

    QTimer* m_timer;
    std::function<void()> m_handler;
    std::uint16_t m_interval = 1000;
    bool m_enabled = false;
    bool m_started = false;
    bool m_inHandler = false;
    // The countdown runs from m_countFrom; while disabled it stands still at m_heldAt.
    Clock::time_point m_countFrom{};
    Clock::time_point m_heldAt{};
};

} // namespace ketrel

#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

class QTimer;

namespace ketrel {

// A timer whose handler runs on the UI thread, never nested inside itself. The next event is due one
// interval after the previous one fell due, or one interval after the handler returned when that is
// later. Enabling an enabled timer or setting the interval it has changes nothing; disabling holds the
// countdown and drops an event not yet handled; enabling again resumes it, so an overdue event comes
// at once. The first enabling starts the count. The handler runs inside the error guard.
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
    void fire();
    void arm();

    QTimer* m_timer;
    std::function<void()> m_handler;
    std::uint16_t m_interval = 1000;
    bool m_enabled = false;
    bool m_started = false;
    bool m_inHandler = false;
    std::chrono::steady_clock::time_point m_due{};
    std::chrono::steady_clock::duration m_heldRemaining{};
};

} // namespace ketrel

#include "cli/StopSignal.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ketrel::cli
{

namespace
{

std::atomic<StopSignal*> g_installed{nullptr};

void onSignal(int)
{
    StopSignal* stop = g_installed.load();
    if (!stop)
        return;
    if (stop->requested())
        ::_exit(130);
    stop->request();
}

} // namespace

StopSignal::StopSignal()
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe");
}

StopSignal::~StopSignal()
{
    StopSignal* self = this;
    if (g_installed.compare_exchange_strong(self, nullptr)) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignal::installHandlers()
{
    g_installed = this;
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted: the serial port's and the event loop's waits must not
    // end early, the stop is seen at the next check.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

int StopSignal::descriptor() const
{
    return m_pipe[0];
}

void StopSignal::request() noexcept
{
    m_requested = true;
    const char byte = 1;
    // A full pipe still signals.
    [[maybe_unused]] const ssize_t n = ::write(m_pipe[1], &byte, 1);
}

bool StopSignal::waitFor(std::chrono::milliseconds span) const
{
    if (requested())
        return true;
    pollfd p{m_pipe[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(span.count()));
    return requested();
}

} // namespace ketrel::cli

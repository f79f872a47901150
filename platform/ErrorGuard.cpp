/*
 * Runs handlers so that their exceptions end here, and passes the error's text to a process-wide
 * reporter slot guarded by a mutex, or to stderr when none is set.
 */
#include "platform/ErrorGuard.h"

#include <cstdio>
#include <mutex>

namespace ketrel
{

namespace
{

constexpr char kUnknownErrorText[] = "Unknown error";

std::mutex& reporterMutex()
{
    static std::mutex mutex;
    return mutex;
}

ErrorReporter& reporterSlot()
{
    static ErrorReporter reporter;
    return reporter;
}

void reportToStderr(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

void report(const char* text) noexcept
{
    try {
        // Copied out so that it runs without the lock: a reporter that itself sets a reporter or
        // reports another error would otherwise deadlock.
        ErrorReporter reporter;
        {
            std::lock_guard<std::mutex> lock(reporterMutex());
            reporter = reporterSlot();
        }
        if (reporter)
            reporter(std::string(text));
        else
            reportToStderr(text);
    } catch (...) {
        // The reporter is the last line: if it fails too, the text must still reach someone.
        reportToStderr(text);
    }
}

} // namespace

void setErrorReporter(ErrorReporter reporter)
{
    std::lock_guard<std::mutex> lock(reporterMutex());
    reporterSlot() = std::move(reporter);
}

bool runGuarded(const std::function<void()>& handler) noexcept
{
    try {
        // An empty handler counts as success.
        if (handler)
            handler();
        return true;
    } catch (const SilentAbort&) {
    } catch (const std::exception& e) {
        // SilentAbort is a std::exception too, so its handler must stay ahead of this one.
        report(e.what());
    } catch (...) {
        report(kUnknownErrorText);
    }
    return false;
}

} // namespace ketrel

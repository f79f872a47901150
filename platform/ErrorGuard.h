#pragma once

#include <exception>
#include <functional>
#include <string>

namespace ketrel
{

// Ends the whole user action in progress without a message (the frame reader's incomplete header).
class SilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "silent abort"; }
};

// Shows an error's text to the user; the app installs a message box, the default prints to stderr.
using ErrorReporter = std::function<void(const std::string& text)>;
void setErrorReporter(ErrorReporter reporter);

// Runs one handler; an error it raises is reported (SilentAbort silently) and the program goes on.
// Every handler invocation, from a control or a timer, goes through here, so no exception crosses
// Qt's event loop. Returns false when the handler ended with an error.
bool runGuarded(const std::function<void()>& handler) noexcept;

} // namespace ketrel

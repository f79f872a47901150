#pragma once

#include "platform/Bytes.h"

#include <functional>

// The UI thread's two ways of waiting. Neither spins: both sleep on the event queue.
namespace ketrel::uiwait
{

// Pending events once, then on while `busy` holds. The user may act meanwhile.
void waitWhile(const std::function<bool()>& busy);

// Runs the job on a worker thread and waits for its result in a nested event loop: timers and the
// worker's blocking calls to this thread are served, user input stays queued until the job ended.
Bytes runOffUiThread(std::function<Bytes()> job);

} // namespace ketrel::uiwait

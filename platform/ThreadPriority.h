#pragma once

#include <string>

namespace ketrel
{

// Names the calling thread for debuggers and process lists.
void nameCurrentThread(const char* name);
// The calling thread's name as the system has it; empty when it has none.
std::string currentThreadName();

// Lifts the calling thread one step above normal threads where the system allows it, so that a busy
// machine does not preempt it in the middle of the link's 25 ms wake-up pulses. It must sleep or
// block except for those pulses.
void raiseCurrentThreadPriority();

} // namespace ketrel

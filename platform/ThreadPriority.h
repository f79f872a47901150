#pragma once

namespace ketrel {

// Names the calling thread for debuggers and process lists.
void nameCurrentThread(const char* name);

// Lifts the calling thread one step above normal threads where the system allows it, so that a busy
// machine does not preempt it in the middle of the link's 25 ms wake-up pulses. It must sleep or
// block except for those pulses.
void raiseCurrentThreadPriority();

} // namespace ketrel

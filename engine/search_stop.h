// How the search stops and spreads over threads: stop points that look at the
// search thread's stop request every few thousand steps of work, and parts of a step
// run on threads of their own that answer the same request.
#pragma once
#include <functional>

#include "platform/dos/types.h"

// Thrown out of a sort or a long loop when the search is asked to stop.
struct SearchStopped {};
// Steps of work left on this thread before the next look at the stop request.
#define CSTOPSTEPS 4096
inline thread_local ULONG cStopStepsLeft = CSTOPSTEPS;
// Starts the next CSTOPSTEPS steps; throws SearchStopped when the search is to stop.
void StopAsk(void);
// Counts one step of work; every CSTOPSTEPS steps asks whether the search is to stop
// and throws SearchStopped when it is. Also on the helper threads of SearchOnThreads.
// Inline: the sort has one in every comparison.
inline void StopPoint(void) {
  if (--cStopStepsLeft == 0) StopAsk();
}

// Runs fn(0) .. fn(cThreads - 1), each on a thread of its own, fn(0) on the calling
// one; returns when all have returned. The helpers answer the caller's stop request;
// a SearchStopped thrown by fn ends that part only (the caller looks at the stop).
void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn);

// The directory walk on several threads. It gives the records of WalkDirectory, in
// the same order, and leaves the same current directories behind.
#pragma once
#include <atomic>

#include "engine/search_internal.h"

// Threads of the walk and the sort: 0 picks one per core (at most 16); 1 runs the
// sequential walk. Set by korvel-find's benchmark option and by tests only.
extern std::atomic<ULONG> cSearchThreadsWanted;
ULONG SearchThreadCount(void);

// WalkDirectory on cThreads threads (the calling one among them).
void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads);

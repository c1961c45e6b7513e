// The directory walk on several threads. It gives the records of WalkDirectory, in
// the same order, and leaves the same current directories behind.
#pragma once
#include <atomic>

#include "engine/search_internal.h"

// Threads of the walk and the sort: 0 picks one per processor this process may use
// (at most 16). fSearchReferenceWalk runs the sequential walk instead, the one that
// the parallel walk is tested against. Set by korvel-find's benchmark options and by
// tests only.
extern std::atomic<ULONG> cSearchThreadsWanted;
extern std::atomic<bool> fSearchReferenceWalk;
ULONG SearchThreadCount(void);
// Directories opened part by part from the start directory, because their parent's
// descriptor was not kept: counted for the tests of the descriptor budget.
extern std::atomic<ULONG> cSearchOpensByParts;

// WalkDirectory on cThreads threads (the calling one among them).
void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads);

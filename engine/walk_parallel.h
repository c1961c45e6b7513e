// The directory walk on several threads. It gives the records of WalkDirectory, in
// the same order, and leaves the same current directories behind. (The threads a run
// takes, SearchThreadCount, are in search.h.)
#pragma once
#include "engine/search_internal.h"

// WalkDirectory on cThreads threads (the calling one among them).
void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads);

// Progress of the running search, for korvel-find's progress line: readable from any
// thread while the search thread walks.
#pragma once
#include "platform/dos/types.h"

// Files recorded and directories walked so far in this run (either may be null).
void QuerySearchProgress(ULONG* pcFiles, ULONG* pcDirs);

// The engine's test seams (search_hooks.h), in the testing build only.
#include "engine/search_hooks.h"

#ifdef KORVEL_ENGINE_TESTING
// Gives the hooks, switches and counters their storage; these starting values make no allocation
// fail and call no hook.
std::atomic<ULONG> flSearchFailAlloc{0};
void (*pfnSearchEntryHook)(ULONG cEntries) = nullptr;
void (*pfnSearchReportHook)(ULONG msg, PCSZ pszStatus) = nullptr;
void (*pfnSearchStepHook)(ULONG ulStep) = nullptr;
// SearchRealloc adds to this only when it starts from null; resizing a held block leaves it
// unchanged.
std::atomic<long> cSearchBlocks{0};
std::atomic<ULONG> cSearchOpensByParts{0};
void (*pfnContentReadHook)(const FileRecord* pRec, uint64_t offEnd) = nullptr;
std::atomic<bool> fSearchDiskThreadsAtOnce{false};
std::atomic<ULONG> cSearchDiskThreadsJoined{0};
#endif

// The sort of the file table by name on several threads.
#pragma once
#include <functional>

#include "engine/search_internal.h"

// One file of the sort: the first eight folded bytes of its name as one number (a
// terminator counts as 0, so a prefix sorts first) and its index in the file table.
// Packed to 12 bytes: a million of them is the largest block of the sort.
#pragma pack(push, 4)
typedef struct _SORTITEM {
  uint64_t ullKey;
  ULONG iRec;
} SORTITEM;
#pragma pack(pop)

// The key of a name: its first eight bytes, A-Z folded, the first in the top byte.
uint64_t FoldedNameKey(const char* pszName);

// The order of the sort: the key, then the whole name (CompareFileNames), then the
// walk's order. A total order, so every way of sorting gives the same table.
inline BOOL ItemLess(const FileRecord* pTable, const SORTITEM& a, const SORTITEM& b) {
  if (a.ullKey != b.ullKey) return a.ullKey < b.ullKey;
  if ((a.ullKey & 0xFF) != 0) {  // both names are longer than the key
    int d = CompareFileNames(&pTable[a.iRec], &pTable[b.iRec]);
    if (d != 0) return d < 0;
  }
  return a.iRec < b.iRec;
}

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

// ItemLess with a stop point in every comparison, for std::sort.
struct StoppableLess {
  const FileRecord* pTable;
  bool operator()(const SORTITEM& a, const SORTITEM& b) const {
    StopPoint();
    return ItemLess(pTable, a, b);
  }
};

// Sorts c items in that order on cThreads threads, in place (one thread sorts that
// way too, without a second copy of the items). FALSE, the items untouched, when the
// table is too small to gain or there is no room. A stop ends it early with TRUE and
// the items in no particular order: the caller looks at the stop.
BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, const FileRecord* pTable, ULONG cThreads);

// Runs fn(0) .. fn(cThreads - 1), each on a thread of its own, fn(0) on the calling
// one; returns when all have returned. The helpers answer the caller's stop request;
// a SearchStopped thrown by fn ends that part only (the caller looks at the stop).
void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn);

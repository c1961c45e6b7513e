// The sort of the file table by name on several threads.
#pragma once
#include "engine/search_internal.h"
#include "engine/search_stop.h"
#include "platform/dos/name_rule.h"

// One file of the sort: the first eight folded bytes of its name as one number (a
// terminator counts as 0, so a prefix sorts first) and its index in the file table.
// Packed to 12 bytes: a million of them is the largest block of the sort.
#pragma pack(push, 4)
typedef struct _SORTITEM {
  uint64_t ullKey;
  ULONG iRec;
} SORTITEM;
#pragma pack(pop)

// The order of the sort: the key (NameKey), then the whole name (CompareNames), then
// the walk's order. A total order, so every way of sorting gives the same table.
inline BOOL ItemLess(NAMEVIEW names, const SORTITEM& a, const SORTITEM& b) {
  if (a.ullKey != b.ullKey) return a.ullKey < b.ullKey;
  if ((a.ullKey & 0xFF) != 0) {  // both names are longer than the key
    int d = CompareNames(names.Name(a.iRec), names.Name(b.iRec));
    if (d != 0) return d < 0;
  }
  return a.iRec < b.iRec;
}

// ItemLess with a stop point in every comparison, for std::sort.
struct StoppableLess {
  NAMEVIEW names;
  bool operator()(const SORTITEM& a, const SORTITEM& b) const {
    StopPoint();
    return ItemLess(names, a, b);
  }
};

// Sorts c items in that order on cThreads threads, in place (one thread sorts that
// way too, without a second copy of the items). FALSE, the items untouched, when the
// table is too small to gain or there is no room. A stop ends it early with TRUE and
// the items in no particular order: the caller looks at the stop.
BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, NAMEVIEW names, ULONG cThreads);

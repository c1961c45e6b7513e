// The sort of the file table by name on several threads.
#pragma once
#include <functional>

#include "engine/search_internal.h"

// One file of the sort: the first eight folded bytes of its name as one number (a
// terminator counts as 0, so a prefix sorts first) and its index in the file table.
typedef struct _SORTITEM {
  uint64_t ullKey;
  ULONG iRec;
} SORTITEM;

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

// Sorts c items in that order on cThreads threads. FALSE, the items untouched, when
// the table is too small to gain from threads or there is no room.
BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, const FileRecord* pTable, ULONG cThreads);

// Runs fn(0) .. fn(cThreads - 1), each on a thread of its own, fn(0) on the calling
// one; returns when all have returned.
void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn);

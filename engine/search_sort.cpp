// The sort of the file table by name: keys of the first eight folded bytes, a radix
// sort of the keys on one thread or the parallel sort (name_sort.h) on several, the
// whole names compared only where keys are equal. Ties keep the walk's order.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/name_sort.h"
#include "engine/search_internal.h"
#include "engine/search_shown.h"
#include "platform/dos/name_rule.h"

int CompareFileNames(const FileRecord* pA, const FileRecord* pB) {
  return CompareNames(pA->szName, pB->szName);
}

int CompareFileNamesUnder(ULONG ulRule, const FileRecord* pA, const FileRecord* pB) {
  return CompareNamesUnder(ulRule, pA->szName, pB->szName);
}

void FreeFoldedNames(SEARCHSTATE* ps) {
  if (!ps->ppszFolded) return;
  for (ULONG i = 0; i < ps->cFolded; i++) free(ps->ppszFolded[i]);
  free(ps->ppszFolded);
  ps->ppszFolded = nullptr;
  ps->cFolded = 0;
}

// Under the Unicode rule the sort sees the folded names: each record whose name folds
// to another form holds that form for the time of the sort, its own name kept in
// ps->ppszFolded; SwapFoldedNames gives the names back (and keeps the folded forms
// there for the grouping). Only names that are not pure ASCII are mapped, once each.
// FALSE when there is no memory for them.
static BOOL FoldNamesForSort(SEARCHSTATE* ps, ULONG c, ULONG cThreads) {
  ps->ppszFolded = (char**)calloc((size_t)c + 1, sizeof(char*));
  if (!ps->ppszFolded) return FALSE;
  ps->cFolded = c;
  std::atomic<bool> fNoMemory{false};
  NAMEVIEW names = TableNames(&ps->run);
  char** ppsz = ps->ppszFolded;
  // Pieces, not fixed parts: the names that need mapping gather in some folders.
  Pieces pieces(c, 4096);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG iBegin, iEnd;
    while (pieces.Next(&iBegin, &iEnd))
      for (ULONG i = iBegin; i < iEnd; i++, StopPoint())
        if (!FoldNameUnicode(names.Name(i), &ppsz[i])) fNoMemory = true;
  });
  return !fNoMemory;
}

static void SwapFoldedNames(SEARCHSTATE* ps, ULONG c, ULONG cThreads) {
  NAMEVIEW names = TableNames(&ps->run);
  char** ppsz = ps->ppszFolded;
  Pieces pieces(c, 65536);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG iBegin, iEnd;
    while (pieces.Next(&iBegin, &iEnd))
      for (ULONG i = iBegin; i < iEnd; i++)
        if (ppsz[i]) {
          const char* psz = names.Name(i);
          names.SetName(i, ppsz[i]);
          ppsz[i] = (char*)psz;
        }
  });
}

// Least significant digit first radix sort of the keys, 11 bits a pass; stable, so
// items with equal keys stay in the walk's order. FALSE when there is no room.
#define CRADIXBITS 11
#define CRADIXPASSES 6
#define CRADIXBUCKETS (1u << CRADIXBITS)

static void RadixPasses(SORTITEM* pItems, SORTITEM* pTmp, ULONG* pCounts, ULONG c);

static BOOL RadixSortTable(SORTITEM* pItems, ULONG c) {
  SORTITEM* pTmp = (SORTITEM*)SearchAllocRaw((size_t)c * sizeof(SORTITEM) + 1, 0);
  ULONG* pCounts = (ULONG*)SearchAlloc(sizeof(ULONG) * CRADIXBUCKETS * CRADIXPASSES, 0);
  if (!pTmp || !pCounts) {
    SearchFree(pTmp);
    SearchFree(pCounts);
    return FALSE;
  }
  try {
    RadixPasses(pItems, pTmp, pCounts, c);
  } catch (const SearchStopped&) {
    // The items are left in no particular order; the caller looks at the stop.
  }
  SearchFree(pTmp);
  SearchFree(pCounts);
  return TRUE;
}

static void RadixPasses(SORTITEM* pItems, SORTITEM* pTmp, ULONG* pCounts, ULONG c) {
  for (ULONG i = 0; i < c; i++)
    for (int p = 0; p < CRADIXPASSES; p++, StopPoint())
      pCounts[p * CRADIXBUCKETS + ((pItems[i].ullKey >> (p * CRADIXBITS)) & (CRADIXBUCKETS - 1))]++;
  SORTITEM* pFrom = pItems;
  SORTITEM* pTo = pTmp;
  for (int p = 0; p < CRADIXPASSES; p++) {
    ULONG* pCount = pCounts + p * CRADIXBUCKETS;
    if (c > 0 && pCount[(pItems[0].ullKey >> (p * CRADIXBITS)) & (CRADIXBUCKETS - 1)] == c)
      continue;  // every key has the same digit here
    ULONG iSum = 0;
    for (ULONG d = 0; d < CRADIXBUCKETS; d++) {
      ULONG n = pCount[d];
      pCount[d] = iSum;
      iSum += n;
    }
    for (ULONG i = 0; i < c; i++, StopPoint())
      pTo[pCount[(pFrom[i].ullKey >> (p * CRADIXBITS)) & (CRADIXBUCKETS - 1)]++] = pFrom[i];
    SORTITEM* pSwap = pFrom;
    pFrom = pTo;
    pTo = pSwap;
  }
  if (pFrom != pItems) memcpy(pItems, pFrom, (size_t)c * sizeof(SORTITEM));
}

// Every loop and every comparison of the sort has a stop point, so that a stop is
// seen at once whatever the names; a stopped sort leaves the order undefined.
static void SortKeyed(SEARCHSTATE* ps);

// Without room for the keys the records themselves are sorted (under the Unicode rule
// folding names in each comparison).
template <typename Rec>
static void SortRecords(Rec* pTable, ULONG c, ULONG ulRule) {
  std::sort(pTable, pTable + c, [ulRule](const Rec& a, const Rec& b) {
    StopPoint();
    return CompareNamesUnder(ulRule, a.szName, b.szName) < 0;
  });
}

void SortTable(SEARCHSTATE* ps) {
  ULONG c = cFiles;
  ULONG ulRule = ps->pReq->ulNameRule;
  ps->pItems = (SORTITEM*)SearchAllocRaw((size_t)c * sizeof(SORTITEM) + 1, 0);
  try {
    if (!ps->pItems) {
      if (ps->run.pNameTable)
        SortRecords(ps->run.pNameTable, c, ulRule);
      else
        SortRecords(ps->run.pTable, c, ulRule);
      return;
    }
    if (ulRule != NAMERULE_UNICODE) return SortKeyed(ps);
    ULONG cThreads = c >= CFILES_THREADED ? ps->run.cThreads : 1;
    BOOL fFolded = FoldNamesForSort(ps, c, cThreads);
    if (!fFolded) {
      FreeFoldedNames(ps);
      ps->run.pszFail = szErrAllocMemory;
      return;
    }
    SwapFoldedNames(ps, c, cThreads);
    SortKeyed(ps);
    SwapFoldedNames(ps, c, cThreads);
  } catch (const SearchStopped&) {
    if (ps->ppszFolded) FreeFoldedNames(ps);
    ps->run.fStopped = TRUE;
  }
}

// The sort by the keys of the names the table holds.
static void SortKeyed(SEARCHSTATE* ps) {
  NAMEVIEW names = TableNames(&ps->run);
  ULONG c = cFiles;
  try {
    SORTITEM* pItems = ps->pItems;
    ULONG cThreads = ps->run.cThreads;
    SearchOnThreads(c >= CFILES_THREADED ? cThreads : 1, [&](ULONG t) {
      ULONG cParts = c >= CFILES_THREADED ? cThreads : 1;
      ULONG iEnd = (ULONG)((uint64_t)c * (t + 1) / cParts);
      for (ULONG i = (ULONG)((uint64_t)c * t / cParts); i < iEnd; i++, StopPoint()) {
        pItems[i].ullKey = NameKey(names.Name(i));
        pItems[i].iRec = i;
      }
    });
    // Large tables are sorted in place, also on one thread, so that the items are never
    // held twice; small ones by the radix sort of the keys and a second copy.
    if (DosStopRequested()) return;
    if (SortItemsParallel(pItems, c, names, cThreads)) return;
    StoppableLess less{names};
    if (!RadixSortTable(pItems, c)) {
      std::sort(pItems, pItems + c, less);
      return;
    }
    // Equal keys of names longer than the key are ordered by the whole names.
    for (ULONG i = 0; i < c;) {
      ULONG j = i + 1;
      while (j < c && pItems[j].ullKey == pItems[i].ullKey) j++, StopPoint();
      if (j - i > 1 && (pItems[i].ullKey & 0xFF) != 0) std::sort(pItems + i, pItems + j, less);
      i = j;
    }
  } catch (const SearchStopped&) {
    ps->run.fStopped = TRUE;
  }
}

// The results of a sorted file table: which records are shown (in duplicate mode
// those whose name occurs more than once), and the result table itself. The status
// read of the shown files is in search_status.cpp, their strings in search_strings.cpp.
#include "engine/search_shown.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/name_sort.h"
#include "engine/search_internal.h"
#include "platform/dos/name_rule.h"

namespace {

// The sorted order, whether ps->pItems exists or the records themselves were sorted.
// Under the Unicode rule the keys were made from the folded names (ppszFolded), which
// the names are compared as; without keys the names are folded in each comparison.
struct ORDER {
  const FileRecord* pTable;
  const SORTITEM* pItems;
  char* const* ppszFolded;
  ULONG ulRule;
  ULONG Rec(ULONG i) const { return pItems ? pItems[i].iRec : i; }
  uint64_t Key(ULONG i) const { return pItems ? pItems[i].ullKey : NameKey(pTable[i].szName); }
  const char* Name(ULONG iRec) const {
    return ppszFolded && ppszFolded[iRec] ? ppszFolded[iRec] : pTable[iRec].szName;
  }
  BOOL Same(ULONG i, ULONG j) const {
    if (!pItems && ulRule != NAMERULE_ASCII)
      return CompareNamesUnder(ulRule, pTable[i].szName, pTable[j].szName) == 0;
    return SameNameKeyed(Name(Rec(i)), Key(i), Name(Rec(j)), Key(j));
  }
};

// In the sorted table a record's name occurs more than once exactly when a neighbour
// has it, so each thread marks its part from the neighbours alone. same(i, j) is the
// comparison of the run's rule, chosen once for the whole loop.
template <typename Same>
void MarkPieces(const ORDER& o, ULONG c, UCHAR* pbMark, ULONG cThreads, Same same) {
  Pieces pieces(c);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG iBegin, iEnd;
    while (pieces.Next(&iBegin, &iEnd)) {
      BOOL fPrevSame = iBegin > 0 && same(iBegin - 1, iBegin);
      for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
        // Names are compared where keys are equal; theirs are far apart: fetched ahead.
        if (o.pItems && i + 16 < c) __builtin_prefetch(&o.pTable[o.pItems[i + 16].iRec]);
        if (o.pItems && i + 8 < c &&
            o.pItems[i + 8].ullKey == o.pItems[i + 9 < c ? i + 9 : i].ullKey)
          __builtin_prefetch(o.pTable[o.pItems[i + 8].iRec].szName + 8);
        BOOL fNextSame = i + 1 < c && same(i, i + 1);
        pbMark[o.Rec(i)] = fPrevSame || fNextSame ? MARK_SHOWN : MARK_HIDDEN;
        fPrevSame = fNextSame;
      }
    }
  });
}

void MarkDuplicates(const ORDER& o, ULONG c, UCHAR* pbMark, ULONG cThreads) {
  if (o.pItems && !o.ppszFolded) {
    // The first rule with keys: the names as they are, no folded form to look for.
    const SORTITEM* pItems = o.pItems;
    const FileRecord* pTable = o.pTable;
    MarkPieces(o, c, pbMark, cThreads, [pItems, pTable](ULONG i, ULONG j) {
      return SameNameKeyed(pTable[pItems[i].iRec].szName, pItems[i].ullKey,
                           pTable[pItems[j].iRec].szName, pItems[j].ullKey);
    });
  } else {
    MarkPieces(o, c, pbMark, cThreads, [&o](ULONG i, ULONG j) { return o.Same(i, j); });
  }
}

// After records were dropped: a group left with one shown record shows none.
void Regroup(const ORDER& o, ULONG c, UCHAR* pbMark) {
  for (ULONG i = 0; i < c;) {
    if (pbMark[o.Rec(i)] == MARK_HIDDEN) {
      i++;
      continue;
    }
    ULONG j = i + 1, cShown = pbMark[o.Rec(i)] == MARK_SHOWN;
    while (j < c && pbMark[o.Rec(j)] != MARK_HIDDEN && o.Same(j - 1, j))
      cShown += pbMark[o.Rec(j++)] == MARK_SHOWN;
    if (cShown < 2)
      for (ULONG k = i; k < j; k++) pbMark[o.Rec(k)] = MARK_HIDDEN;
    i = j;
  }
}

// Keeps, in sorted order, the items of shown records only and gives the rest of their
// room back before the result table is made. Their number.
ULONG KeepShownItems(SEARCHSTATE* ps, ULONG c, const UCHAR* pbMark) {
  SORTITEM* pItems = ps->pItems;
  ULONG k = 0;
  for (ULONG i = 0; i < c; i++)
    if (pbMark[pItems[i].iRec] == MARK_SHOWN) pItems[k++] = pItems[i];
  SORTITEM* pSmaller = (SORTITEM*)SearchRealloc(pItems, (size_t)k * sizeof(SORTITEM) + 1, 0);
  if (pSmaller) ps->pItems = pSmaller;
  return k;
}

// Copies the shown records in sorted order to pResults + 1, on cThreads threads. The
// number copied.
ULONG CopyShown(const ORDER& o, ULONG c, const UCHAR* pbMark, FileRecord* pResults,
                ULONG cThreads) {
  if (o.pItems) {
    // Only shown items are left (KeepShownItems).
    Pieces pieces(c);
    SearchOnThreads(cThreads, [&](ULONG) {
      ULONG iBegin, iEnd;
      while (pieces.Next(&iBegin, &iEnd))
        for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
          if (i + 8 < iEnd) __builtin_prefetch(&o.pTable[o.pItems[i + 8].iRec]);
          pResults[1 + i] = o.pTable[o.pItems[i].iRec];
        }
    });
    return c;
  }
  ULONG n = 0;
  for (ULONG i = 0; i < c; i++, StopPoint())
    if (pbMark[i] == MARK_SHOWN) pResults[1 + n++] = o.pTable[i];
  return n;
}

// After the sort the items' keys are free: each holds two positions, which record
// is at position i now (its index in the walk's table) and where record i is now.
ULONG ItemWord(const SORTITEM* pItems, ULONG i, int k) {
  ULONG u;
  memcpy(&u, (const char*)&pItems[i] + k * sizeof(ULONG), sizeof(u));
  return u;
}
void SetItemWord(SORTITEM* pItems, ULONG i, int k, ULONG u) {
  memcpy((char*)&pItems[i] + k * sizeof(ULONG), &u, sizeof(u));
}
const int WORD_WHO = 0, WORD_WHERE = 1;
const ULONG CAHEAD = 16;  // positions looked up ahead of the one being filled

// Matching mode shows every record: the file table becomes the result table, moved
// up by one (index 0 holds nothing) and put in sorted order in place, so that the two
// tables are never held at once. Position p takes its record from wherever that
// record is now, by one swap; the record that was at p moves to the place just freed.
// The lookups of positions to come do not depend on each other, so their records are
// fetched ahead. FALSE when out of memory.
BOOL ReorderInPlace(SEARCHSTATE* ps) {
  ULONG c = cFiles;
  FileRecord* pTable = (FileRecord*)SearchRealloc(
      ps->run.pTable, ((size_t)c + 2) * sizeof(FileRecord), SALLOC_RESULTS);
  if (!pTable) return FALSE;
  memmove(pTable + 1, pTable, (size_t)c * sizeof(FileRecord));
  memset(&pTable[0], 0, sizeof(FileRecord));
  memset(&pTable[c + 1], 0, sizeof(FileRecord));
  ps->run.pTable = nullptr;
  ps->pReq->pFileTable = nullptr;
  ps->pResults = pTable;
  ps->pReq->pResultTable = pTable;
  SORTITEM* pItems = ps->pItems;
  if (pItems) {
    FileRecord* pRecs = pTable + 1;
    for (ULONG i = 0; i < c; i++) {
      SetItemWord(pItems, i, WORD_WHO, i);
      SetItemWord(pItems, i, WORD_WHERE, i);
    }
    for (ULONG p = 0; p < c; p++) {
      if ((p & 16383) == 0 && DosStopRequested()) return TRUE;  // the caller looks at the stop
      if (p + CAHEAD < c)
        __builtin_prefetch((const char*)&pItems[pItems[p + CAHEAD].iRec] +
                           WORD_WHERE * sizeof(ULONG));
      if (p + CAHEAD / 2 < c)
        __builtin_prefetch(&pRecs[ItemWord(pItems, pItems[p + CAHEAD / 2].iRec, WORD_WHERE)]);
      ULONG id = pItems[p].iRec;
      ULONG s = ItemWord(pItems, id, WORD_WHERE);
      if (s == p) continue;
      std::swap(pRecs[p], pRecs[s]);
      ULONG idMoved = ItemWord(pItems, p, WORD_WHO);
      SetItemWord(pItems, s, WORD_WHO, idMoved);
      SetItemWord(pItems, idMoved, WORD_WHERE, s);
    }
  }
  cResults = (LONG)c + 1;
  return TRUE;
}

}  // namespace

PCSZ BuildResults(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads) {
  ULONG c = cFiles;
  if (c < CFILES_THREADED) cThreads = 1;
  if (!fDuplicates) {
    SearchNoteStep(SEARCHSTEP_EXTRACT);
    return ReorderInPlace(ps) ? nullptr : szErrAllocMemory;
  }
  ORDER o{ps->run.pTable, ps->pItems, ps->ppszFolded, ps->pReq->ulNameRule};
  UCHAR* pbMark = (UCHAR*)SearchAlloc((size_t)c + 1, SALLOC_RESULTS);
  if (!pbMark) return szErrAllocMemory;
  PCSZ pszFail = nullptr;
  try {
    SearchNoteStep(SEARCHSTEP_GROUP);
    MarkDuplicates(o, c, pbMark, cThreads);
    if (ps->run.fNamesOnly && !DosStopRequested()) {
      SearchNoteStep(SEARCHSTEP_STATUS);
      bool fDropped = false;
      pszFail = ReadShownStatus(&ps->run, ps->run.pTable, c, pbMark, cThreads, &fDropped);
      if (!pszFail && fDropped && !DosStopRequested()) Regroup(o, c, pbMark);
    }
    if (!pszFail && !DosStopRequested()) {
      SearchNoteStep(SEARCHSTEP_EXTRACT);
      ULONG cShown = 0;
      if (ps->pItems) {
        cShown = KeepShownItems(ps, c, pbMark);
        o.pItems = ps->pItems;
      } else {
        for (ULONG i = 0; i < c; i++) cShown += pbMark[i] == MARK_SHOWN;
      }
      ps->pResults =
          (FileRecord*)SearchAlloc(((size_t)cShown + 2) * sizeof(FileRecord), SALLOC_RESULTS);
      if (!ps->pResults) {
        pszFail = szErrAllocMemory;
      } else {
        ps->pReq->pResultTable = ps->pResults;
        cResults = (LONG)CopyShown(o, o.pItems ? cShown : c, pbMark, ps->pResults,
                                   cShown < CFILES_THREADED ? 1 : cThreads) +
                   1;
      }
    }
  } catch (const std::bad_alloc&) {
    pszFail = szErrAllocMemory;
  }
  SearchFree(pbMark);
  return pszFail;
}

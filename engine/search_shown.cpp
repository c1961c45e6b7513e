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
#include "platform/dos/tree.h"

namespace {

// The sorted order, whether ps->pItems exists or the records themselves were sorted.
// Under the Unicode rule the keys were made from the folded names (ppszFolded), which
// the names are compared as; without keys the names are folded in each comparison.
struct ORDER {
  NAMEVIEW names;
  const SORTITEM* pItems;
  char* const* ppszFolded;
  ULONG ulRule;
  ULONG Rec(ULONG i) const { return pItems ? pItems[i].iRec : i; }
  uint64_t Key(ULONG i) const { return pItems ? pItems[i].ullKey : NameKey(names.Name(i)); }
  const char* Name(ULONG iRec) const {
    return ppszFolded && ppszFolded[iRec] ? ppszFolded[iRec] : names.Name(iRec);
  }
  BOOL Same(ULONG i, ULONG j) const {
    if (!pItems && ulRule != NAMERULE_ASCII)
      return CompareNamesUnder(ulRule, names.Name(i), names.Name(j)) == 0;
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
        if (o.pItems && i + 16 < c) __builtin_prefetch(o.names.Record(o.pItems[i + 16].iRec));
        if (o.pItems && i + 8 < c &&
            o.pItems[i + 8].ullKey == o.pItems[i + 9 < c ? i + 9 : i].ullKey)
          __builtin_prefetch(o.names.Name(o.pItems[i + 8].iRec) + 8);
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
    const NAMEVIEW names = o.names;
    MarkPieces(o, c, pbMark, cThreads, [pItems, names](ULONG i, ULONG j) {
      return SameNameKeyed(names.Name(pItems[i].iRec), pItems[i].ullKey, names.Name(pItems[j].iRec),
                           pItems[j].ullKey);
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

// The pages of c records from pRecs made present in one call before a thread writes
// them, rather than by a fault for each page.
void PrepareRecords(FileRecord* pRecs, size_t c) {
  const uintptr_t cbPage = TreePageSize();
  uintptr_t uBegin = (uintptr_t)pRecs & ~(cbPage - 1);
  uintptr_t uEnd = ((uintptr_t)(pRecs + c) + cbPage - 1) & ~(cbPage - 1);
  if (c > 0 && uEnd > uBegin) TreePreparePages((void*)uBegin, uEnd - uBegin);
}

// Copies the shown records in sorted order to pResults + 1, on cThreads threads. The
// number copied.
ULONG CopyShown(const FileRecord* pTable, const SORTITEM* pItems, ULONG c, const UCHAR* pbMark,
                FileRecord* pResults, ULONG cThreads) {
  if (pItems) {
    // Only shown items are left (KeepShownItems).
    Pieces pieces(c);
    SearchOnThreads(cThreads, [&](ULONG) {
      ULONG iBegin, iEnd;
      while (pieces.Next(&iBegin, &iEnd)) {
        PrepareRecords(pResults + 1 + iBegin, iEnd - iBegin);
        for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
          if (i + 8 < iEnd) __builtin_prefetch(&pTable[pItems[i + 8].iRec]);
          pResults[1 + i] = pTable[pItems[i].iRec];
        }
      }
    });
    return c;
  }
  ULONG n = 0;
  for (ULONG i = 0; i < c; i++, StopPoint())
    if (pbMark[i] == MARK_SHOWN) pResults[1 + n++] = pTable[i];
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

// ---- duplicate mode over the table of names ----------------------------------------
// The shown records of the table of names by their place among the shown ones: a bit
// per record and, for each word of 64, the shown records before it.
struct SHOWNRANKS {
  uint64_t* pWords = nullptr;
  ULONG* pBefore = nullptr;
  ULONG cWords = 0;
  ULONG cShown = 0;
  ~SHOWNRANKS() {
    SearchFree(pWords);
    SearchFree(pBefore);
  }
  ULONG Rank(ULONG i) const {
    uint64_t uBelow = pWords[i >> 6] & ((1ull << (i & 63)) - 1);
    return pBefore[i >> 6] + (ULONG)__builtin_popcountll(uBelow);
  }
};

const ULONG CWORDSPIECE = 128;  // words of shown bits a thread takes at a time (8,192 files)

BOOL RankShown(SHOWNRANKS* pr, const UCHAR* pbMark, ULONG c, ULONG cThreads) {
  pr->cWords = c / 64 + 1;
  pr->pWords = (uint64_t*)SearchAllocRaw((size_t)pr->cWords * sizeof(uint64_t), SALLOC_RESULTS);
  pr->pBefore = (ULONG*)SearchAllocRaw((size_t)pr->cWords * sizeof(ULONG), SALLOC_RESULTS);
  if (!pr->pWords || !pr->pBefore) return FALSE;
  Pieces pieces(pr->cWords, CWORDSPIECE);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG wBegin, wEnd;
    while (pieces.Next(&wBegin, &wEnd))
      for (ULONG w = wBegin; w < wEnd; w++, StopPoint()) {
        uint64_t u = 0;
        ULONG iEnd = (ULONG)std::min<uint64_t>(c, ((uint64_t)w + 1) * 64);
        for (ULONG i = w * 64; i < iEnd; i++) u |= (uint64_t)(pbMark[i] == MARK_SHOWN) << (i & 63);
        pr->pWords[w] = u;
      }
  });
  ULONG n = 0;
  for (ULONG w = 0; w < pr->cWords; w++) {
    pr->pBefore[w] = n;
    n += (ULONG)__builtin_popcountll(pr->pWords[w]);
  }
  pr->cShown = n;
  return TRUE;
}

// The shown records of the table of names, in its order, as records of a table of
// their own (index 0 empty, like a result table); the folded names (Unicode rule) and
// the sorted items follow them there. Null when out of memory.
FileRecord* GatherShown(SEARCHSTATE* ps, const SHOWNRANKS& r, ULONG cItems, ULONG cThreads) {
  FileRecord* pShown =
      (FileRecord*)SearchAlloc(((size_t)r.cShown + 2) * sizeof(FileRecord), SALLOC_RESULTS);
  if (!pShown) return nullptr;
  char** ppszOld = ps->ppszFolded;
  char** ppszNew = ppszOld ? (char**)calloc((size_t)r.cShown + 1, sizeof(char*)) : nullptr;
  if (ppszOld && !ppszNew) {
    SearchFree(pShown);
    return nullptr;
  }
  const NAMEREC* pNames = ps->run.pNameTable;
  // The sorted items name their records by that place from now on.
  SORTITEM* pItems = ps->pItems;
  Pieces pieces(r.cWords, CWORDSPIECE), items(pItems ? cItems : 0);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG iBegin, iEnd, wBegin, wEnd;
    while (items.Next(&iBegin, &iEnd))
      for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) pItems[i].iRec = r.Rank(pItems[i].iRec);
    while (pieces.Next(&wBegin, &wEnd)) {
      ULONG kEnd = wEnd < r.cWords ? r.pBefore[wEnd] : r.cShown;
      PrepareRecords(pShown + 1 + r.pBefore[wBegin], kEnd - r.pBefore[wBegin]);
      for (ULONG w = wBegin; w < wEnd; w++, StopPoint()) {
        ULONG k = r.pBefore[w];
        for (uint64_t bits = r.pWords[w]; bits; bits &= bits - 1, k++) {
          ULONG i = w * 64 + (ULONG)__builtin_ctzll(bits);
          pShown[1 + k].szName = pNames[i].szName;
          pShown[1 + k].szPath = ps->run.ppszDirs[pNames[i].iDir];
          if (ppszNew) std::swap(ppszNew[k], ppszOld[i]);
        }
      }
    }
  });
  if (ppszOld) {
    FreeFoldedNames(ps);
    ps->ppszFolded = ppszNew;
    ps->cFolded = r.cShown;
  }
  return pShown;
}

// The result table of duplicate mode from the table of names, marked by pbMark: the
// shown records gathered in the walk's order (the table of names then goes), their
// status read directory by directory, the groups formed again where files went, and
// the rest put in sorted order. The failure text, or null.
PCSZ ShownOfNames(SEARCHSTATE* ps, UCHAR* pbMark, ULONG c, ULONG cThreads) {
  ULONG cItems = ps->pItems ? KeepShownItems(ps, c, pbMark) : 0;
  SHOWNRANKS ranks;
  if (!RankShown(&ranks, pbMark, c, cThreads)) return szErrAllocMemory;
  if (DosStopRequested()) return nullptr;
  ULONG cShown = ranks.cShown;
  FileRecord* pShown = GatherShown(ps, ranks, cItems, cThreads);
  if (!pShown) return szErrAllocMemory;
  ps->pResults = pShown;  // released with the run from here on
  ps->pReq->pResultTable = pShown;
  if (DosStopRequested()) return nullptr;
  FreeNameTable(&ps->run);

  SearchNoteStep(SEARCHSTEP_STATUS);
  UCHAR* pbShown = (UCHAR*)SearchAllocRaw((size_t)cShown + 1, SALLOC_RESULTS);
  if (!pbShown) return szErrAllocMemory;
  memset(pbShown, MARK_SHOWN, (size_t)cShown + 1);
  bool fDropped = false;
  PCSZ pszFail = ps->run.fNoStatus
                     ? nullptr
                     : ReadShownStatus(&ps->run, pShown + 1, cShown, pbShown, cThreads, &fDropped);
  ORDER o{NAMEVIEW(pShown + 1), ps->pItems, ps->ppszFolded, ps->pReq->ulNameRule};
  if (!pszFail && fDropped && !DosStopRequested())
    Regroup(o, ps->pItems ? cItems : cShown, pbShown);
  if (!pszFail && !DosStopRequested()) {
    SearchNoteStep(SEARCHSTEP_EXTRACT);
    if (!ps->pItems) {
      // The table of names was sorted itself: so are the gathered records.
      cResults = (LONG)CopyShown(pShown + 1, nullptr, cShown, pbShown, pShown, 1) + 1;
    } else {
      ULONG cFinal = fDropped ? KeepShownItems(ps, cItems, pbShown) : cItems;
      FileRecord* pResults =
          (FileRecord*)SearchAlloc(((size_t)cFinal + 2) * sizeof(FileRecord), SALLOC_RESULTS);
      if (!pResults) {
        pszFail = szErrAllocMemory;
      } else {
        ULONG cCopyThreads = cFinal < CFILES_THREADED ? 1 : cThreads;
        CopyShown(pShown + 1, ps->pItems, cFinal, pbShown, pResults, cCopyThreads);
        SearchFree(pShown);
        ps->pResults = pResults;
        ps->pReq->pResultTable = pResults;
        cResults = (LONG)cFinal + 1;
      }
    }
  }
  SearchFree(pbShown);
  return pszFail;
}

}  // namespace

PCSZ BuildResults(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads) {
  ULONG c = cFiles;
  if (c < CFILES_THREADED) cThreads = 1;
  if (!fDuplicates) {
    SearchNoteStep(SEARCHSTEP_EXTRACT);
    return ReorderInPlace(ps) ? nullptr : szErrAllocMemory;
  }
  ORDER o{TableNames(&ps->run), ps->pItems, ps->ppszFolded, ps->pReq->ulNameRule};
  UCHAR* pbMark = (UCHAR*)SearchAlloc((size_t)c + 1, SALLOC_RESULTS);
  if (!pbMark) return szErrAllocMemory;
  PCSZ pszFail = nullptr;
  try {
    SearchNoteStep(SEARCHSTEP_GROUP);
    MarkDuplicates(o, c, pbMark, cThreads);
    if (ps->run.pNameTable) {
      // The status of the shown files is read now, for them alone.
      if (!DosStopRequested()) pszFail = ShownOfNames(ps, pbMark, c, cThreads);
    } else if (!DosStopRequested()) {
      SearchNoteStep(SEARCHSTEP_EXTRACT);
      ULONG cShown = 0;
      if (ps->pItems)
        cShown = KeepShownItems(ps, c, pbMark);
      else
        for (ULONG i = 0; i < c; i++) cShown += pbMark[i] == MARK_SHOWN;
      ps->pResults =
          (FileRecord*)SearchAlloc(((size_t)cShown + 2) * sizeof(FileRecord), SALLOC_RESULTS);
      if (!ps->pResults) {
        pszFail = szErrAllocMemory;
      } else {
        ps->pReq->pResultTable = ps->pResults;
        cResults = (LONG)CopyShown(ps->run.pTable, ps->pItems, ps->pItems ? cShown : c, pbMark,
                                   ps->pResults, cShown < CFILES_THREADED ? 1 : cThreads) +
                   1;
      }
    }
  } catch (const std::bad_alloc&) {
    pszFail = szErrAllocMemory;
  }
  SearchFree(pbMark);
  return pszFail;
}

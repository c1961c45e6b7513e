// Search run: the search thread's body with its tables, sort, duplicate extraction
// and status messages; the string store; the status hand-over between threads.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "engine/name_sort.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos_internal.h"
#include "platform/name_fold.h"
#include "platform/queue.h"

ULONG cFiles = 0;
LONG cResults = 0;

std::atomic<ULONG> flSearchFailAlloc{0};
std::atomic<long> cSearchBlocks{0};
void (*pfnSearchReportHook)(ULONG msg, PCSZ pszStatus) = nullptr;

static std::mutex mtxStatus;  // guards every request's szStatus

// The result table of the last successful run and the store that its strings live
// in; they pass to whoever reads the results and are released together.
static FileRecord* pResultTablePublished = nullptr;
static STRSTORE* pStorePublished = nullptr;

static const char szLocating[] = "Locating Duplicate Files, Please Wait ";
static const char szSorting[] = "SORTING !!!!!";
static const char szSorted[] = " ";
const char szErrAccessDrive[] = "Error Accessing Drive ";
const char szErrAllocMemory[] = "Error Allocating Memory ";
const char szErrReallocMemory[] = "Error   Reallocating Memory ";

// ---- allocation ---------------------------------------------------------------
static BOOL FailNow(ULONG flStep) {
  return flStep != 0 && (flSearchFailAlloc.load(std::memory_order_relaxed) & flStep) != 0;
}

void* SearchAlloc(size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pv = calloc(1, cb ? cb : 1);
  if (pv) cSearchBlocks.fetch_add(1, std::memory_order_relaxed);
  return pv;
}

void* SearchAllocRaw(size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pv = malloc(cb ? cb : 1);
  if (pv) cSearchBlocks.fetch_add(1, std::memory_order_relaxed);
  return pv;
}

// Keeps the old block untouched when it fails.
void* SearchRealloc(void* pv, size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pvNew = realloc(pv, cb ? cb : 1);
  if (pvNew && !pv) cSearchBlocks.fetch_add(1, std::memory_order_relaxed);
  return pvNew;
}

void SearchFree(void* pv) {
  if (!pv) return;
  free(pv);
  cSearchBlocks.fetch_sub(1, std::memory_order_relaxed);
}

BOOL BufReserve(GROWBUF* pBuf, size_t cbNeed) {
  if (cbNeed <= pBuf->cbAlloc) return TRUE;
  size_t cbNew = pBuf->cbAlloc ? pBuf->cbAlloc * 2 : 512;
  while (cbNew < cbNeed) cbNew *= 2;
  char* pchNew = (char*)SearchRealloc(pBuf->pch, cbNew, SALLOC_WALK);
  if (!pchNew) return FALSE;
  pBuf->pch = pchNew;
  pBuf->cbAlloc = cbNew;
  return TRUE;
}

BOOL BufAppend(GROWBUF* pBuf, const void* pv, size_t cb) {
  if (!BufReserve(pBuf, pBuf->cb + cb)) return FALSE;
  memcpy(pBuf->pch + pBuf->cb, pv, cb);
  pBuf->cb += cb;
  return TRUE;
}

BOOL BufAppendText(GROWBUF* pBuf, const char* pch, size_t cch) {
  if (!BufReserve(pBuf, pBuf->cb + cch + 1)) return FALSE;
  memcpy(pBuf->pch + pBuf->cb, pch, cch);
  pBuf->cb += cch;
  pBuf->pch[pBuf->cb] = '\0';
  return TRUE;
}

void BufFree(GROWBUF* pBuf) {
  SearchFree(pBuf->pch);
  *pBuf = GROWBUF{};
}

// ---- string store -------------------------------------------------------------
#define CBSTRBLOCK (256 * 1024)

struct _STRBLOCK {
  STRBLOCK* pNext;
};

PCSZ StoreString(STRSTORE* pStore, const char* pch, size_t cch) {
  if (cch + 1 > pStore->cbLeft) {
    size_t cbData = cch + 1 > CBSTRBLOCK / 4 ? cch + 1 : CBSTRBLOCK;
    STRBLOCK* pBlock = (STRBLOCK*)SearchAllocRaw(sizeof(STRBLOCK) + cbData, SALLOC_STRINGS);
    if (!pBlock) return nullptr;
    pBlock->pNext = pStore->pHead;
    pStore->pHead = pBlock;
    char* pchData = (char*)(pBlock + 1);
    if (cbData != CBSTRBLOCK) {
      // A long string gets a block of its own; the current block stays in use.
      memcpy(pchData, pch, cch);
      pchData[cch] = '\0';
      return pchData;
    }
    pStore->pchFree = pchData;
    pStore->cbLeft = cbData;
  }
  char* pszOut = pStore->pchFree;
  memcpy(pszOut, pch, cch);
  pszOut[cch] = '\0';
  pStore->pchFree += cch + 1;
  pStore->cbLeft -= cch + 1;
  return pszOut;
}

void StoreAdopt(STRSTORE* pInto, STRSTORE* pFrom) {
  STRBLOCK* pHead = pFrom->pHead;
  if (!pHead) return;
  STRBLOCK* pTail = pHead;
  while (pTail->pNext) pTail = pTail->pNext;
  // Behind the first block of pInto, so that pInto's free space stays where it is.
  if (pInto->pHead) {
    pTail->pNext = pInto->pHead->pNext;
    pInto->pHead->pNext = pHead;
  } else {
    pInto->pHead = pHead;
  }
  pFrom->pHead = nullptr;
  pFrom->pchFree = nullptr;
  pFrom->cbLeft = 0;
}

void StoreFree(STRSTORE* pStore) {
  if (!pStore) return;
  STRBLOCK* pBlock = pStore->pHead;
  while (pBlock) {
    STRBLOCK* pNext = pBlock->pNext;
    SearchFree(pBlock);
    pBlock = pNext;
  }
  SearchFree(pStore);
}

// ---- names ------------------------------------------------------------------------
int CompareFileNames(const FileRecord* pA, const FileRecord* pB) {
  const UCHAR* aucFold = nameFold.auc;
  const UCHAR* pa = (const UCHAR*)(pA->szName ? pA->szName : "");
  const UCHAR* pb = (const UCHAR*)(pB->szName ? pB->szName : "");
  for (;; pa++, pb++) {
    int d = (int)aucFold[*pa] - (int)aucFold[*pb];
    if (d != 0 || *pa == 0) return d;
  }
}

// ---- status -------------------------------------------------------------------
void QuerySearchStatus(const SEARCHREQUEST* pReq, char* pszBuf, ULONG cbBuf) {
  if (!cbBuf) return;
  std::lock_guard<std::mutex> lock(mtxStatus);
  size_t cch = strnlen(pReq->szStatus, CCHSTATUS - 1);
  if (cch > cbBuf - 1) cch = cbBuf - 1;
  memcpy(pszBuf, pReq->szStatus, cch);
  pszBuf[cch] = '\0';
}

void SetSearchStatus(SEARCHREQUEST* pReq, const char* pszText) {
  std::lock_guard<std::mutex> lock(mtxStatus);
  size_t cch = strnlen(pszText, CCHSTATUS - 1);
  memcpy(pReq->szStatus, pszText, cch);
  pReq->szStatus[cch] = '\0';
}

// ---- result table ---------------------------------------------------------------
// Freed blocks go back to the system, also those in the middle of the heap.
static void GiveBackMemory(void) {
  malloc_trim(0);
}

// Blocks of 128 KiB and more (the tables, the string store's blocks) are mapped of
// their own and so go back to the system when freed. The allocator would otherwise
// raise that size after the first large block is freed and keep later ones in the
// heap of whichever thread made them, where a trim cannot reach its top.
static void MapLargeBlocks(void) {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

static void ReleasePublished(void) {
  SearchFree(pResultTablePublished);
  StoreFree(pStorePublished);
  pResultTablePublished = nullptr;
  pStorePublished = nullptr;
}

void FreeResultTable(SEARCHREQUEST* pReq) {
  bool fHeld = pResultTablePublished || pStorePublished;
  ReleasePublished();
  if (fHeld) GiveBackMemory();
  if (pReq) pReq->pResultTable = nullptr;
  cResults = 0;
}

// ---- the run ------------------------------------------------------------------------
// The sort orders small items (name_sort.h): a key of the first eight folded bytes of
// the name, with the full comparison only when the keys are equal. Ties keep the
// walk's order.
static uint64_t NameKey(const char* psz) {
  return FoldedNameKey(psz);
}

typedef struct _SEARCHSTATE {
  SEARCHREQUEST* pReq;
  SEARCHRUN run;
  FileRecord* pResults;
  SORTITEM* pItems;
} SEARCHSTATE;

static void ReleaseRun(SEARCHSTATE* ps) {
  pRunCurrent = nullptr;
  SearchFree(ps->run.pTable);
  ps->run.pTable = nullptr;
  StoreFree(ps->run.pStore);
  ps->run.pStore = nullptr;
  DayCacheFree(ps->run.pDays);
  ps->run.pDays = nullptr;
  SearchFree(ps->pItems);
  ps->pItems = nullptr;
  if (ps->pResults) {
    SearchFree(ps->pResults);
    ps->pResults = nullptr;
    ps->pReq->pResultTable = nullptr;
  }
  ps->pReq->pFileTable = nullptr;
  GiveBackMemory();
}

static BOOL StopNow(SEARCHSTATE* ps) {
  if (ps->run.fStopped || DosStopRequested()) {
    ps->run.fStopped = TRUE;
    return TRUE;
  }
  return FALSE;
}

// Writes the text and posts the message; a stopped run posts nothing. FALSE when
// the run must unwind.
static BOOL Report(SEARCHSTATE* ps, PCSZ pszText, ULONG msg) {
  if (StopNow(ps)) return FALSE;
  SetSearchStatus(ps->pReq, pszText);
  if (pfnSearchReportHook) pfnSearchReportHook(msg, pszText);
  WinPostMsg(ps->pReq->hwndSearch, msg, MPVOID, MPVOID);
  return TRUE;
}

static void FailRun(SEARCHSTATE* ps, PCSZ pszText) {
  ReleaseRun(ps);
  Report(ps, pszText, UM_SEARCHFAILED);
}

// The current directory of the current drive is known as long as the drive is: one
// that was removed or cannot be reached any more still has its text (the platform
// this program was made for never loses it), so the check fails only when the drive
// itself cannot be read.
static BOOL StartCheck(void) {
  char szBuf[260];
  ULONG cb = sizeof(szBuf);
  APIRET rc = DosQueryCurrentDir(0, szBuf, &cb);
  if (rc == 0 || rc == ERANGE) return TRUE;  // a longer text is still a readable one
  if (rc == ENODEV) return FALSE;
  ULONG ulDrive = 0;
  DosQueryCurrentDisk(&ulDrive, nullptr);
  int fd = DosOpenDriveDir(ulDrive, std::string(), O_PATH);
  if (fd < 0) return FALSE;
  close(fd);
  return TRUE;
}

// Least significant digit first radix sort of the keys, 11 bits a pass; stable, so
// items with equal keys stay in the walk's order. FALSE when there is no room.
#define CRADIXBITS 11
#define CRADIXPASSES 6
#define CRADIXBUCKETS (1u << CRADIXBITS)

static void RadixPasses(SORTITEM* pItems, SORTITEM* pTmp, ULONG* pCounts, ULONG c);

static BOOL RadixSortKeys(SORTITEM* pItems, ULONG c) {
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
static void SortTable(SEARCHSTATE* ps) {
  FileRecord* pTable = ps->run.pTable;
  ULONG c = cFiles;
  ps->pItems = (SORTITEM*)SearchAllocRaw((size_t)c * sizeof(SORTITEM) + 1, 0);
  try {
    if (!ps->pItems) {
      // Without room for the keys the records themselves are sorted.
      std::sort(pTable, pTable + c, [](const FileRecord& a, const FileRecord& b) {
        StopPoint();
        return CompareFileNames(&a, &b) < 0;
      });
      return;
    }
    SORTITEM* pItems = ps->pItems;
    // The reference walk comes with the one-thread sort and extraction.
    ULONG cThreads =
        fSearchReferenceWalk.load(std::memory_order_relaxed) ? 1 : SearchThreadCount();
    SearchOnThreads(c >= CFILES_THREADED ? cThreads : 1, [&](ULONG t) {
      ULONG cParts = c >= CFILES_THREADED ? cThreads : 1;
      ULONG iEnd = (ULONG)((uint64_t)c * (t + 1) / cParts);
      for (ULONG i = (ULONG)((uint64_t)c * t / cParts); i < iEnd; i++, StopPoint()) {
        pItems[i].ullKey = NameKey(pTable[i].szName);
        pItems[i].iRec = i;
      }
    });
    if (DosStopRequested() || SortItemsParallel(pItems, c, pTable, cThreads)) return;
    StoppableLess less{pTable};
    if (!RadixSortKeys(pItems, c)) {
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

// CompareFileNames(a, b) == 0, with the keys as a first test: different keys mean
// different names, so most records are never touched.
static BOOL SameName(const FileRecord* pA, uint64_t ullKeyA, const FileRecord* pB,
                     uint64_t ullKeyB) {
  return ullKeyA == ullKeyB && CompareFileNames(pA, pB) == 0;
}

static void Extract(SEARCHSTATE* ps, BOOL fDuplicates) {
  FileRecord* pTable = ps->run.pTable;
  FileRecord* pResults = ps->pResults;
  const SORTITEM* pItems = ps->pItems;
  ULONG c = cFiles;
  uint64_t ullKeyLast = 0;  // key of the last result; the empty name at first
  cResults = 1;
  for (ULONG i = 0; i < c; i++) {
    if ((i & 16383) == 0 && DosStopRequested()) return;  // the caller looks at the stop
    const FileRecord* pRec = pItems ? &pTable[pItems[i].iRec] : &pTable[i];
    uint64_t ullKey = pItems ? pItems[i].ullKey : NameKey(pRec->szName);
    if (fDuplicates) {
      // The slot at index cFiles holds no file: the last record has no neighbour.
      const FileRecord* pNext = &pTable[c];
      uint64_t ullKeyNext = 0;
      if (i + 1 < c) {
        pNext = pItems ? &pTable[pItems[i + 1].iRec] : &pTable[i + 1];
        ullKeyNext = pItems ? pItems[i + 1].ullKey : NameKey(pNext->szName);
      }
      if (!SameName(pRec, ullKey, pNext, ullKeyNext) &&
          !SameName(pRec, ullKey, &pResults[cResults - 1], ullKeyLast))
        continue;
    }
    FileRecord* pOut = &pResults[cResults];
    pOut->szName = pRec->szName;
    pOut->szPath = pRec->szPath;
    pOut->cdateCreated = pRec->cdateCreated;
    pOut->ctimeCreated = pRec->ctimeCreated;
    pOut->cbFile = pRec->cbFile;
    pOut->fid = pRec->fid;
    ullKeyLast = ullKey;
    cResults++;
  }
}

// Extract on several threads. In the sorted table the last result before record i has
// i's name exactly when record i - 1 has it, so whether a record is copied depends on
// its neighbours alone: each thread marks and counts its part, then copies it to its
// place. FALSE when the table is too small to gain or there is no room.
static BOOL ExtractParallel(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads) {
  const FileRecord* pTable = ps->run.pTable;
  FileRecord* pResults = ps->pResults;
  const SORTITEM* pItems = ps->pItems;
  ULONG c = cFiles;
  if (cThreads < 2 || !pItems || c < CFILES_THREADED) return FALSE;
  UCHAR* pfCopy = (UCHAR*)SearchAllocRaw(c, 0);
  ULONG* pcCopied = (ULONG*)SearchAlloc(sizeof(ULONG) * (cThreads + 1), 0);
  if (!pfCopy || !pcCopied) {
    SearchFree(pfCopy);
    SearchFree(pcCopied);
    return FALSE;
  }
  auto Same = [&](ULONG i, ULONG j) {
    return SameName(&pTable[pItems[i].iRec], pItems[i].ullKey, &pTable[pItems[j].iRec],
                    pItems[j].ullKey);
  };
  SearchOnThreads(cThreads, [&](ULONG t) {
    ULONG iBegin = (ULONG)((uint64_t)c * t / cThreads),
          iEnd = (ULONG)((uint64_t)c * (t + 1) / cThreads);
    ULONG cCopied = 0;
    BOOL fPrevSame = iBegin > 0 && Same(iBegin - 1, iBegin);
    for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
      BOOL fNextSame = i + 1 < c && Same(i, i + 1);
      BOOL f = !fDuplicates || fPrevSame || fNextSame;
      pfCopy[i] = (UCHAR)f;
      cCopied += f;
      fPrevSame = fNextSame;
    }
    pcCopied[t + 1] = cCopied;
  });
  if (DosStopRequested()) {
    // Some parts ended early: their counts are not to be used.
    SearchFree(pfCopy);
    SearchFree(pcCopied);
    return TRUE;
  }
  pcCopied[0] = 1;  // index 0 of the result table holds nothing
  for (ULONG t = 1; t <= cThreads; t++) pcCopied[t] += pcCopied[t - 1];
  SearchOnThreads(cThreads, [&](ULONG t) {
    ULONG iBegin = (ULONG)((uint64_t)c * t / cThreads),
          iEnd = (ULONG)((uint64_t)c * (t + 1) / cThreads);
    FileRecord* pOut = &pResults[pcCopied[t]];
    for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
      if (!pfCopy[i]) continue;
      const FileRecord* pRec = &pTable[pItems[i].iRec];
      pOut->szName = pRec->szName;
      pOut->szPath = pRec->szPath;
      pOut->cdateCreated = pRec->cdateCreated;
      pOut->ctimeCreated = pRec->ctimeCreated;
      pOut->cbFile = pRec->cbFile;
      pOut->fid = pRec->fid;
      pOut++;
    }
  });
  cResults = (LONG)pcCopied[cThreads];
  SearchFree(pfCopy);
  SearchFree(pcCopied);
  return TRUE;
}

// In duplicate mode the results show a part of the walked files: their names and
// directories are copied into a store of their own and the run's store, with every
// other name, is released. On a stop or without room the copies join the run's store
// instead, so every string stays valid either way.
static void KeepShownStrings(SEARCHSTATE* ps) {
  FileRecord* pResults = ps->pResults;
  STRSTORE* pNew = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), 0);
  if (!pNew) return;
  bool fOk = true;
  try {
    std::unordered_map<const char*, const char*> paths;  // old directory text to new
    for (LONG i = 1; i < cResults && fOk; i++) {
      if ((i & 16383) == 0 && DosStopRequested()) break;
      FileRecord* pRec = &pResults[i];
      auto [it, fNew] = paths.try_emplace(pRec->szPath, nullptr);
      if (fNew) it->second = StoreString(pNew, pRec->szPath, strlen(pRec->szPath));
      PCSZ pszName = StoreString(pNew, pRec->szName, strlen(pRec->szName));
      fOk = it->second && pszName;
      if (!fOk) break;
      pRec->szPath = it->second;
      pRec->szName = pszName;
    }
  } catch (const std::bad_alloc&) {
    fOk = false;
  }
  if (fOk && !DosStopRequested()) {
    StoreFree(ps->run.pStore);
    ps->run.pStore = pNew;
  } else {
    StoreAdopt(ps->run.pStore, pNew);
    SearchFree(pNew);
  }
}

// The parallel walk, or the sequential one that it is tested against.
static void WalkTree(const char* pszDir, const char* pszSpec) {
  if (fSearchReferenceWalk.load(std::memory_order_relaxed))
    WalkDirectory(pszDir, pszSpec);
  else
    WalkDirectoryParallel(pszDir, pszSpec, SearchThreadCount());
}

static void RunSearch(SEARCHSTATE* ps);

// A failed allocation anywhere below (the file services' own texts among them) ends
// the run with the failure text of an allocation, never the process.
void SearchThread(void* pRequest) {
  SEARCHSTATE state;
  memset(&state, 0, sizeof(state));
  SEARCHSTATE* ps = &state;
  ps->pReq = (SEARCHREQUEST*)pRequest;
  try {
    RunSearch(ps);
  } catch (const std::bad_alloc&) {
    pRunCurrent = nullptr;
    FailRun(ps, szErrAllocMemory);
  } catch (const SearchStopped&) {
    ReleaseRun(ps);
  }
}

static void RunSearch(SEARCHSTATE* ps) {
  SEARCHREQUEST* pReq = ps->pReq;
  MapLargeBlocks();

  if (!StartCheck()) return FailRun(ps, szErrAccessDrive);
  cFiles = 0;
  ps->run.pTable =
      (FileRecord*)SearchAlloc((size_t)MAX_FILES * sizeof(FileRecord), SALLOC_FILETABLE);
  if (!ps->run.pTable) return FailRun(ps, szErrAllocMemory);
  ps->run.cAlloc = MAX_FILES;
  ps->run.pStore = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), SALLOC_FILETABLE);
  if (!ps->run.pStore) return FailRun(ps, szErrAllocMemory);
  ps->run.pDays = DayCacheCreate();  // optional: without it every stamp asks libc
  pRunCurrent = &ps->run;

  if (!Report(ps, szLocating, UM_STATUS)) return ReleaseRun(ps);

  if (pReq->fAllDrives) {
    // A drive that cannot be made current is skipped, and none is walked twice.
    ULONG flWalked = 0;
    for (ULONG i = 1; i < pReq->cDrives && i < 27; i++) {
      SHORT sDrive = pReq->ausDrives[i];
      if (sDrive < 1 || sDrive > 26 || (flWalked & (1u << sDrive))) continue;
      if (DosSetDefaultDisk((ULONG)sDrive) != 0) continue;
      flWalked |= 1u << sDrive;
      WalkTree(pReq->szPath, pReq->szFileSpec);
      if (ps->run.pszFail || ps->run.fStopped) break;
    }
  } else {
    WalkTree(pReq->szPath, pReq->szFileSpec);
  }
  pRunCurrent = nullptr;
  if (ps->run.pszFail) return FailRun(ps, ps->run.pszFail);
  if (!Report(ps, szSorting, UM_STATUS)) return ReleaseRun(ps);

  FileRecord* pShrunk = (FileRecord*)SearchRealloc(
      ps->run.pTable, ((size_t)cFiles + 1) * sizeof(FileRecord), SALLOC_SHRINK);
  if (!pShrunk) return FailRun(ps, szErrReallocMemory);
  ps->run.pTable = pShrunk;
  ps->run.cAlloc = cFiles + 1;
  memset(&pShrunk[cFiles], 0, sizeof(FileRecord));  // a failed stamp may have used it
  pReq->pFileTable = pShrunk;

  ReleasePublished();  // a previous run's results are no longer shown
  ps->pResults =
      (FileRecord*)SearchAlloc(((size_t)cFiles + 1) * sizeof(FileRecord), SALLOC_RESULTS);
  if (!ps->pResults) return FailRun(ps, szErrAllocMemory);
  pReq->pResultTable = ps->pResults;

  SortTable(ps);
  if (!Report(ps, szSorted, UM_STATUS)) return ReleaseRun(ps);
  if (fSearchReferenceWalk.load(std::memory_order_relaxed) ||
      !ExtractParallel(ps, pReq->fDuplicates, SearchThreadCount()))
    Extract(ps, pReq->fDuplicates);
  SearchFree(ps->pItems);
  ps->pItems = nullptr;
  if (StopNow(ps)) return ReleaseRun(ps);
  if (pReq->fDuplicates && (ULONG)(cResults - 1) < cFiles) KeepShownStrings(ps);

  FileRecord* pFinal = (FileRecord*)SearchRealloc(
      ps->pResults, ((size_t)cResults + 1) * sizeof(FileRecord), SALLOC_RESIZE);
  if (!pFinal) return FailRun(ps, szErrAllocMemory);
  memset(&pFinal[cResults], 0, sizeof(FileRecord));
  ps->pResults = pFinal;
  pReq->pResultTable = pFinal;

  SearchFree(ps->run.pTable);
  ps->run.pTable = nullptr;
  pReq->pFileTable = nullptr;
  DayCacheFree(ps->run.pDays);
  ps->run.pDays = nullptr;

  if (StopNow(ps)) return ReleaseRun(ps);
  pResultTablePublished = ps->pResults;
  pStorePublished = ps->run.pStore;
  ps->pResults = nullptr;
  ps->run.pStore = nullptr;
  GiveBackMemory();
  if (pfnSearchReportHook) pfnSearchReportHook(UM_SEARCHDONE, nullptr);
  WinPostMsg(pReq->hwndSearch, UM_SEARCHDONE, MPVOID, MPVOID);
}

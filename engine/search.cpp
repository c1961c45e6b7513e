// Search run: the search thread's body with its tables and status messages, the
// status hand-over between threads and the published result table. Its steps live in
// search_sort.cpp (the sort) and search_shown.cpp (which files are shown).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/name_sort.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos/dirfd.h"
#include "platform/dos/name_fold.h"
#include "platform/dos/queue.h"

ULONG cFiles = 0;
LONG cResults = 0;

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
  // Duplicate mode shows a part of the files: only theirs need a status.
  ps->run.fNamesOnly = pReq->fDuplicates && !fSearchReferenceWalk.load(std::memory_order_relaxed);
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
  if (fSearchReferenceWalk.load(std::memory_order_relaxed)) {
    ps->pResults =
        (FileRecord*)SearchAlloc(((size_t)cFiles + 1) * sizeof(FileRecord), SALLOC_RESULTS);
    if (!ps->pResults) return FailRun(ps, szErrAllocMemory);
    pReq->pResultTable = ps->pResults;
    SortTable(ps);
    if (!Report(ps, szSorted, UM_STATUS)) return ReleaseRun(ps);
    ExtractReference(ps, pReq->fDuplicates);
  } else {
    SortTable(ps);
    // Sorted: the blank status comes before the extraction, whose table is allocated
    // at the size the extraction finds, so its failure follows the blank.
    if (!Report(ps, szSorted, UM_STATUS)) return ReleaseRun(ps);
    PCSZ pszFail = BuildResults(ps, pReq->fDuplicates, SearchThreadCount());
    if (pszFail && !StopNow(ps)) return FailRun(ps, pszFail);
  }
  SearchFree(ps->pItems);
  ps->pItems = nullptr;
  if (StopNow(ps)) return ReleaseRun(ps);
  // The results hold what they show: the file table goes before their strings are
  // copied (null when it became the result table).
  ULONG cWalked = cFiles;
  SearchFree(ps->run.pTable);
  ps->run.pTable = nullptr;
  pReq->pFileTable = nullptr;
  if (pReq->fDuplicates && (ULONG)(cResults - 1) < cWalked) KeepShownStrings(ps);

  FileRecord* pFinal = (FileRecord*)SearchRealloc(
      ps->pResults, ((size_t)cResults + 1) * sizeof(FileRecord), SALLOC_RESIZE);
  if (!pFinal) return FailRun(ps, szErrAllocMemory);
  memset(&pFinal[cResults], 0, sizeof(FileRecord));
  ps->pResults = pFinal;
  pReq->pResultTable = pFinal;

  DayCacheFree(ps->run.pDays);
  ps->run.pDays = nullptr;

  if (StopNow(ps)) return ReleaseRun(ps);
  pResultTablePublished = ps->pResults;
  pStorePublished = ps->run.pStore;
  ps->pResults = nullptr;
  ps->run.pStore = nullptr;
  if (pfnSearchReportHook) pfnSearchReportHook(UM_SEARCHDONE, nullptr);
  WinPostMsg(pReq->hwndSearch, UM_SEARCHDONE, MPVOID, MPVOID);
  // After the message: between the last stop check and the post no slow step may
  // stand, or a stop there would find the results published but never announced.
  GiveBackMemory();
}

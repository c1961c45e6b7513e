// Search run: the search thread's body with its tables and status messages, the
// status hand-over between threads and the published result table. Its steps live in
// search_sort.cpp (the sort) and search_shown.cpp (which files are shown).
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/search_internal.h"
#include "engine/search_stop.h"
#include "engine/walk_parallel.h"
#include "platform/dos/queue.h"
#include "platform/dos/tree.h"

ULONG cFiles = 0;
LONG cResults = 0;
SEARCHRUN* pRunCurrent = nullptr;
std::atomic<ULONG> cSearchThreadsWanted{0};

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

// ---- threads ------------------------------------------------------------------------
ULONG SearchThreadCount(void) {
  ULONG c = cSearchThreadsWanted.load(std::memory_order_relaxed);
  if (c == 0) {
    // The processors this process may run on, not those of the machine.
    c = TreeProcessors();
  }
  // A number asked for is cut too: fewer threads rather than a failed search.
  c = std::min<ULONG>(c, TreeThreadsTheAddressSpaceAllows(16));
  return std::clamp<ULONG>(c, 1, 16);
}

// ---- progress ---------------------------------------------------------------------
static std::atomic<ULONG> cFilesProgress{0};
static std::atomic<ULONG> cDirsProgress{0};

void QuerySearchProgress(ULONG* pcFiles, ULONG* pcDirs) {
  if (pcFiles) *pcFiles = cFilesProgress.load(std::memory_order_relaxed);
  if (pcDirs) *pcDirs = cDirsProgress.load(std::memory_order_relaxed);
}

void NoteSearchFiles(ULONG cFilesNow) {
  cFilesProgress.store(cFilesNow, std::memory_order_relaxed);
}

void NoteSearchDirs(ULONG cDirsNow) {
  cDirsProgress.store(cDirsNow, std::memory_order_relaxed);
}

void NoteSearchProgress(ULONG cFilesNow, ULONG cDirsNow) {
  NoteSearchFiles(cFilesNow);
  NoteSearchDirs(cDirsNow);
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
  TreeGiveBackMemory();
}

// Blocks of 128 KiB and more (the tables, the string store's blocks) are mapped of
// their own and so go back to the system when freed.
static void MapLargeBlocks(void) {
  TreeMapLargeBlocks();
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
void FreeNameTable(SEARCHRUN* pRun) {
  SearchFree(pRun->pNameTable);
  pRun->pNameTable = nullptr;
  SearchFree(pRun->ppszDirs);
  pRun->ppszDirs = nullptr;
  pRun->cDirPaths = pRun->cDirAlloc = 0;
}

static void ReleaseRun(SEARCHSTATE* ps) {
  pRunCurrent = nullptr;
  SearchFree(ps->run.pTable);
  ps->run.pTable = nullptr;
  FreeNameTable(&ps->run);
  StoreFree(ps->run.pStore);
  ps->run.pStore = nullptr;
  DayCacheFree(ps->run.pDays);
  ps->run.pDays = nullptr;
  SearchFree(ps->pItems);
  ps->pItems = nullptr;
  FreeFoldedNames(ps);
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
  SearchNoteReport(msg, pszText);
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
  int fd = TreeOpenDrive(ulDrive, std::string(), TREE_LOOKUP);
  if (fd < 0) return FALSE;
  TreeClose(fd);
  return TRUE;
}

void NoteStartUnreadable(SEARCHRUN* pRun, const char* pszPath, int iErrno) {
  if (!pRun || !pRun->pfnUnreadable) return;
  static std::mutex mtx;
  std::lock_guard<std::mutex> lk(mtx);
  pRun->pfnUnreadable(pRun->pvUnreadable, pszPath, iErrno);
}

void NoteUnreadable(SEARCHRUN* pRun, const char* pszPath, int iErrno) {
  if (iErrno == ENOENT || iErrno == ENOTDIR || iErrno == ELOOP || iErrno == EXDEV) return;
  NoteStartUnreadable(pRun, pszPath, iErrno);
}

// The parallel walk, or the sequential one that it is tested against.
static void WalkTree(SEARCHSTATE* ps, const char* pszDir, const char* pszSpec) {
  if (ps->run.fReference)
    WalkDirectory(pszDir, pszSpec);
  else
    WalkDirectoryParallel(pszDir, pszSpec, ps->run.cThreads);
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

// The run's tables and its choices (which walk, how many threads). The failure text,
// or null.
static PCSZ StartRun(SEARCHSTATE* ps) {
  SEARCHREQUEST* pReq = ps->pReq;
  cFiles = 0;
  ps->run.fReference = pReq->fReferenceWalk != 0;
  ps->run.cThreads = ps->run.fReference ? 1 : SearchThreadCount();
  // Duplicate mode shows a part of the files: only theirs need a status, and the
  // others need no more than a name and a directory. The sequential walk stamps every
  // file as it goes.
  ps->run.fNamesOnly = pReq->fDuplicates && !ps->run.fReference;
  if (ps->run.fNamesOnly) {
    ps->run.pNameTable =
        (NAMEREC*)SearchAlloc((size_t)MAX_FILES * sizeof(NAMEREC), SALLOC_FILETABLE);
    ps->run.ppszDirs = (PCSZ*)SearchAlloc(CDIRPATHS_FIRST * sizeof(PCSZ), SALLOC_FILETABLE);
    if (!ps->run.ppszDirs) return szErrAllocMemory;
    ps->run.cDirAlloc = CDIRPATHS_FIRST;
  } else
    ps->run.pTable =
        (FileRecord*)SearchAlloc((size_t)MAX_FILES * sizeof(FileRecord), SALLOC_FILETABLE);
  if (!ps->run.pTable && !ps->run.pNameTable) return szErrAllocMemory;
  ps->run.cAlloc = MAX_FILES;
  ps->run.pStore = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), SALLOC_FILETABLE);
  if (!ps->run.pStore) return szErrAllocMemory;
  ps->run.pDays = DayCacheCreate();  // optional: without it every stamp asks libc
  ps->run.fHidden = pReq->fHidden != 0;
  ps->run.pfnUnreadable = pReq->pfnUnreadable;
  ps->run.pvUnreadable = pReq->pvUnreadable;
  ps->run.flTypes = pReq->flTypes;
  ps->run.ulMaxDepth = pReq->ulMaxDepth;
  ps->run.apszExclude = pReq->apszExclude;
  ps->run.cExclude = pReq->apszExclude ? pReq->cExclude : 0;
  ps->run.fSizeRange = pReq->fSizeRange != 0;
  ps->run.ullMinSize = pReq->ullMinSize;
  ps->run.ullMaxSize = pReq->ullMaxSize;
  ps->run.fNoStatus = pReq->fNoStatus && !pReq->fSizeRange && !ps->run.fReference;
  ps->run.fDiskThreads = cSearchThreadsWanted.load(std::memory_order_relaxed) == 0;
  return nullptr;
}

// Makes a start of the request the current directory of its drive, and that drive
// current, when it is still the folder the caller checked. FALSE (reported) when not.
static BOOL EnterStart(SEARCHRUN* pRun, const SEARCHSTART& start) {
  APIRET rc = DosSetDefaultDisk(DosDriveOfPath(start.pszPath));
  if (rc == 0) rc = DosSetCurrentDir(start.pszPath);
  FILEID fid;
  // Entered by its path once more: a link swapped in since lands elsewhere.
  if (rc == 0 && (!QueryCurrentFolderId(&fid) || fid.ulDev != start.fid.ulDev ||
                  fid.ullIno != start.fid.ullIno))
    rc = ESTALE;
  if (rc != 0) NoteStartUnreadable(pRun, start.pszPath, (int)rc);
  return rc == 0;
}

// Every tree of the request into the file table: the starts given, or every drive
// from its root, or szPath on the current drive.
static void WalkTrees(SEARCHSTATE* ps) {
  SEARCHREQUEST* pReq = ps->pReq;
  SearchNoteStep(SEARCHSTEP_WALK);
  if (pReq->cStarts && pReq->pStarts) {
    BOOL fShort = FALSE;
    std::vector<char> walk = PlanStarts(&ps->run, pReq->pStarts, pReq->cStarts, &fShort);
    // Without descriptors to tell which starts lie inside others, some folder could
    // be walked twice: a failure, as a walk that runs short of them is.
    if (fShort) {
      ps->run.pszFail = szErrAccessDrive;
      return;
    }
    for (ULONG i = 0; i < pReq->cStarts; i++) {
      if (!walk[i] || !EnterStart(&ps->run, pReq->pStarts[i])) continue;
      WalkTree(ps, ".", pReq->szFileSpec);
      if (ps->run.pszFail || ps->run.fStopped || DosStopRequested()) break;
    }
    return;
  }
  if (!pReq->fAllDrives) return WalkTree(ps, pReq->szPath, pReq->szFileSpec);
  // A drive that cannot be made current is skipped, and none is walked twice.
  ULONG flWalked = 0;
  for (ULONG i = 1; i < pReq->cDrives && i < 27; i++) {
    SHORT sDrive = pReq->ausDrives[i];
    if (sDrive < 1 || sDrive > 26 || (flWalked & (1u << sDrive))) continue;
    if (DosSetDefaultDisk((ULONG)sDrive) != 0) continue;
    flWalked |= 1u << sDrive;
    WalkTree(ps, pReq->szPath, pReq->szFileSpec);
    if (ps->run.pszFail || ps->run.fStopped) break;
  }
}

// The file table shrunk to its records and the empty one behind them.
static BOOL ShrinkTable(SEARCHSTATE* ps) {
  if (ps->run.pNameTable) {
    NAMEREC* pShrunk = (NAMEREC*)SearchRealloc(
        ps->run.pNameTable, ((size_t)cFiles + 1) * sizeof(NAMEREC), SALLOC_SHRINK);
    if (!pShrunk) return FALSE;
    ps->run.pNameTable = pShrunk;
    ps->run.cAlloc = cFiles + 1;
    pShrunk[cFiles] = NAMEREC{};
    return TRUE;
  }
  FileRecord* pShrunk = (FileRecord*)SearchRealloc(
      ps->run.pTable, ((size_t)cFiles + 1) * sizeof(FileRecord), SALLOC_SHRINK);
  if (!pShrunk) return FALSE;
  ps->run.pTable = pShrunk;
  ps->run.cAlloc = cFiles + 1;
  memset(&pShrunk[cFiles], 0, sizeof(FileRecord));  // a failed stamp may have used it
  ps->pReq->pFileTable = pShrunk;
  return TRUE;
}

// The results hold what they show: the file table goes before their strings are
// copied (null when it became the result table), then the result table takes its
// final size. FALSE when that fails.
static BOOL FinishResults(SEARCHSTATE* ps) {
  SEARCHREQUEST* pReq = ps->pReq;
  ULONG cWalked = cFiles;
  SearchFree(ps->run.pTable);
  ps->run.pTable = nullptr;
  FreeNameTable(&ps->run);
  pReq->pFileTable = nullptr;
  if (pReq->fDuplicates && (ULONG)(cResults - 1) < cWalked) {
    SearchNoteStep(SEARCHSTEP_STRINGS);
    KeepShownStrings(ps);
  }
  FileRecord* pFinal = (FileRecord*)SearchRealloc(
      ps->pResults, ((size_t)cResults + 1) * sizeof(FileRecord), SALLOC_RESIZE);
  if (!pFinal) return FALSE;
  memset(&pFinal[cResults], 0, sizeof(FileRecord));
  ps->pResults = pFinal;
  pReq->pResultTable = pFinal;
  DayCacheFree(ps->run.pDays);
  ps->run.pDays = nullptr;
  return TRUE;
}

// The results pass to whoever reads them, then the message is posted. Between the
// last stop check and the post no slow step may stand, or a stop there would find
// the results published but never announced.
static void PublishResults(SEARCHSTATE* ps) {
  pResultTablePublished = ps->pResults;
  pStorePublished = ps->run.pStore;
  ps->pResults = nullptr;
  ps->run.pStore = nullptr;
  SearchNoteReport(UM_SEARCHDONE, nullptr);
  WinPostMsg(ps->pReq->hwndSearch, UM_SEARCHDONE, MPVOID, MPVOID);
  GiveBackMemory();
}

// The steps in order; each may end the run as failed or, on a stop, silently.
static void RunSearch(SEARCHSTATE* ps) {
  SEARCHREQUEST* pReq = ps->pReq;
  MapLargeBlocks();
  if (!StartCheck()) return FailRun(ps, szErrAccessDrive);
  if (PCSZ pszFail = StartRun(ps)) return FailRun(ps, pszFail);
  pRunCurrent = &ps->run;
  if (!Report(ps, szLocating, UM_STATUS)) return ReleaseRun(ps);

  WalkTrees(ps);
  pRunCurrent = nullptr;
  if (ps->run.pszFail) return FailRun(ps, ps->run.pszFail);
  if (!Report(ps, szSorting, UM_STATUS)) return ReleaseRun(ps);
  if (!ShrinkTable(ps)) return FailRun(ps, szErrReallocMemory);

  ReleasePublished();  // a previous run's results are no longer shown
  SearchNoteStep(SEARCHSTEP_SORT);
  SortTable(ps);
  if (ps->run.pszFail && !StopNow(ps)) return FailRun(ps, ps->run.pszFail);
  // Sorted: the blank status comes before the extraction, whose table is allocated at
  // the size the extraction finds, so its failure follows the blank.
  if (!Report(ps, szSorted, UM_STATUS)) return ReleaseRun(ps);
  PCSZ pszFail = BuildResults(ps, pReq->fDuplicates, ps->run.cThreads);
  if (pszFail && !StopNow(ps)) return FailRun(ps, pszFail);
  SearchFree(ps->pItems);
  ps->pItems = nullptr;
  FreeFoldedNames(ps);
  if (StopNow(ps)) return ReleaseRun(ps);

  if (!FinishResults(ps)) return FailRun(ps, szErrAllocMemory);
  if (StopNow(ps)) return ReleaseRun(ps);
  PublishResults(ps);
}

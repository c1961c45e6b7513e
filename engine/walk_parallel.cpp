// The directory walk on several threads (its parts: walk_parallel_internal.h). Each
// directory walked gets a node that keeps its subdirectories in the order they were
// read and a slot per candidate file. When every task has ended, the records are
// copied into the file table by a depth-first pass over the nodes, files of a
// directory before its subdirectories: the table then holds what the sequential walk
// gives, in its order, and the directory paths are formed once, on one thread.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "engine/search_stop.h"
#include "engine/walk_parallel_internal.h"
#include "platform/dos/name_rule.h"
#include "platform/dos/tree.h"

using namespace pwalk;

namespace {

// A directory with records, in the depth-first order of the file table: where its
// records go and the path they share.
struct COPYJOB {
  WALKNODE* pn;
  PCSZ pszDirPath;
  ULONG iOut;
  ULONG iDir;  // in a walk of names only: pszDirPath's place in the run's list
};

// pszDirPath added to the run's list of directories (a walk of names only); its place
// in *piDir. False when out of memory.
bool AddDirPath(SEARCHRUN* pRun, PCSZ pszDirPath, ULONG* piDir) {
  if (pRun->cDirPaths == pRun->cDirAlloc) {
    ULONG cNew = pRun->cDirAlloc ? pRun->cDirAlloc * 2 : CDIRPATHS_FIRST;
    void* pNew = SearchRealloc(pRun->ppszDirs, (size_t)cNew * sizeof(PCSZ), SALLOC_GROW);
    if (!pNew) return false;
    pRun->ppszDirs = (PCSZ*)pNew;
    pRun->cDirAlloc = cNew;
  }
  *piDir = pRun->cDirPaths;
  pRun->ppszDirs[pRun->cDirPaths++] = pszDirPath;
  return true;
}

// Copies the records into the file table in depth-first order, files of a directory
// before its subdirectories. One pass on this thread forms each directory's path once
// and gives every directory its place; the records are then copied on cThreads
// threads. pLevel holds the start's level path. False when out of memory, or on a stop
// (then pRun->fStopped is set).
bool CopyRecords(SEARCHRUN* pRun, WALKNODE* pRoot, GROWBUF* pLevel, ULONG cThreads) {
  std::vector<COPYJOB> jobs;
  ULONG iOut = cFiles;
  WALKNODE* pn = pRoot;
  pn->cchLevel = (ULONG)pLevel->cb;
  ULONG cNodes = 0;
  while (pn) {
    if ((++cNodes & 1023) == 0 && DosStopRequested()) {
      pRun->fStopped = TRUE;
      return false;
    }
    ULONG cRecs = pn->cRecs.load(std::memory_order_relaxed);
    if (cRecs > 0) {
      bool fRoot = pn->cchLevel == 3;
      pLevel->cb = pn->cchLevel;
      if (!fRoot && !BufAppendText(pLevel, "\\", 1)) return false;
      PCSZ pszDirPath = StoreString(pRun->pStore, pLevel->pch, pLevel->cb);
      if (!pszDirPath) return false;
      ULONG iDir = 0;
      if (pRun->pNameTable && !AddDirPath(pRun, pszDirPath, &iDir)) return false;
      jobs.push_back(COPYJOB{pn, pszDirPath, iOut, iDir});
      iOut += cRecs;
    } else {
      ReleaseSlots(pn);
    }
    // Next: the first child, else the next sibling of this node or of an ancestor.
    WALKNODE* pNext = pn->pFirstChild;
    if (!pNext) {
      while (pn && pn != pRoot && !pn->pNextSibling) pn = pn->pParent;
      pNext = pn && pn != pRoot ? pn->pNextSibling : nullptr;
    }
    if (pNext) {
      pLevel->cb = pNext->pParent->cchLevel;
      if (pLevel->cb != 3 && !BufAppendText(pLevel, "\\", 1)) return false;
      if (!BufAppendText(pLevel, pNext->Name(), pNext->cchName)) return false;
      pNext->cchLevel = (ULONG)pLevel->cb;
    }
    pn = pNext;
  }
  // The threads take small runs of directories in the table's order, so that the
  // slots go back to the system about as fast as the table fills.
  ULONG cRecords = iOut - cFiles;
  ULONG cParts = cRecords >= CFILES_THREADED ? std::max<ULONG>(cThreads, 1) : 1;
  FileRecord* pTable = pRun->pTable;
  NAMEREC* pNameTable = pRun->pNameTable;
  const size_t CJOBSPIECE = 64;
  std::atomic<size_t> iNextPiece{0};
  SearchOnThreads(cParts, [&](ULONG) {
    for (;;) {
      size_t kBegin = iNextPiece.fetch_add(1, std::memory_order_relaxed) * CJOBSPIECE;
      if (kBegin >= jobs.size() || DosStopRequested()) return;
      size_t kEnd = std::min(jobs.size(), kBegin + CJOBSPIECE);
      for (size_t k = kBegin; k < kEnd; k++) {
        const COPYJOB& job = jobs[k];
        if (job.pn->pNames) {
          NAMEREC* pOut = pNameTable + job.iOut;
          for (ULONG i = 0; i < job.pn->cSlots; i++)
            if (job.pn->pNames[i]) *pOut++ = NAMEREC{job.pn->pNames[i], job.iDir};
        } else {
          FileRecord* pOut = pTable + job.iOut;
          for (ULONG i = 0; i < job.pn->cSlots; i++) {
            const FileRecord* pRec = &job.pn->pRecs[i];
            if (!pRec->szName) continue;
            *pOut = *pRec;
            pOut->szPath = job.pszDirPath;
            pOut++;
          }
        }
        ReleaseSlots(job.pn);
      }
    }
  });
  if (DosStopRequested()) {
    pRun->fStopped = TRUE;
    return false;
  }
  cFiles = iOut;
  return true;
}

// The run's choices, and as many threads as the free descriptors allow: room for the
// file services (the drives' current directories, a search) and the walk's own two of
// the start, then the threads' own.
ULONG SetUpContext(WALKCTX* pc, SEARCHRUN* pRun, const char* pszSpec, ULONG cThreads) {
  pc->pRun = pRun;
  pc->pszSpec = pszSpec;
  pc->fAllNames = NameSpecMatchesAll(pszSpec);
  pc->fNamesOnly = pRun->fNamesOnly != FALSE;
  pc->fNoStatus = pRun->fNoStatus != FALSE;
  pc->fHidden = pRun->fHidden != FALSE;
  pc->flTypes = pRun->flTypes;
  long cFree = TreeFreeDescriptors() - 8;
  cThreads = std::clamp<ULONG>(cThreads, 1, 16);
  if ((long)cThreads * 8 > cFree) cThreads = (ULONG)std::max<long>(1, cFree / 8);
  // Three more a processor for the disk, 32 threads in all at most.
  ULONG cDisk = pRun->fDiskThreads ? std::min<ULONG>(3 * cThreads, 32 - cThreads) : 0;
  ULONG cAllowed = TreeThreadsTheAddressSpaceAllows(cThreads + cDisk);
  cDisk = cAllowed > cThreads ? std::min<ULONG>(cDisk, cAllowed - cThreads) : 0;
  if ((long)(cThreads + cDisk) * 8 > cFree) cDisk = 0;
  pc->cDiskThreads = cDisk;
  pc->cBlocksBefore = cDisk > 0 ? TreeBlocksRead() : 0;
  pc->fDiskThreadsOn = cDisk > 0 && SearchDiskThreadsAtOnce();
  if (pc->fDiskThreadsOn) SearchCountDiskThreadsJoined();
  cThreads += cDisk;
  pc->cHeldMax = (ULONG)std::clamp<long>(cFree / (long)cThreads - 2, 1, CHELDMAX);
  pc->pStopToken = DosStopToken();
  return cThreads;
}

// The level path of the start, as the file services report its directory, and the
// rest of it below the drive's root; pLevel->cb stays 0 when it cannot be queried
// (nothing to walk). False when there is no room.
bool StartLevel(ULONG ulDrive, GROWBUF* pLevel, std::string* pstrRest) {
  ULONG cb = 0;
  APIRET rc = DosQueryCurrentDir(ulDrive, nullptr, &cb);
  if (rc != ERANGE) return true;
  if (!BufReserve(pLevel, cb + 4)) return false;
  if (DosQueryCurrentDir(ulDrive, pLevel->pch + 3, &cb) != 0) return true;
  pLevel->pch[0] = (char)('@' + ulDrive);
  pLevel->pch[1] = ':';
  pLevel->pch[2] = '\\';
  try {
    pstrRest->assign(pLevel->pch + 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  pLevel->cb = 3 + strlen(pLevel->pch + 3);
  return true;
}

// Opens the start and walks it on every thread; the start's node, or null when the
// start could not be read (it yields nothing).
WALKNODE* WalkFromStart(WALKCTX* pc, std::vector<WORKER>& workers, WALKNODE* pRoot, ULONG ulDrive,
                        const std::string& strRest) {
  int fdStart;
  try {
    pc->fdRoot = TreeOpenDrive(ulDrive, strRest, TREE_LOOKUP);
    fdStart = pc->fdRoot >= 0 ? TreeOpenDrive(ulDrive, strRest, TREE_READ) : pc->fdRoot;
  } catch (const std::bad_alloc&) {
    fdStart = -ENOMEM;
  }
  // The start that was just entered cannot be opened: for want of descriptors or
  // memory that is a failure, not an empty walk.
  if (TreeWantsDescriptor(fdStart)) FailWalk(pc, szErrAccessDrive);
  if (fdStart == -ENOMEM) FailWalk(pc, szErrAllocMemory);
  if (fdStart < 0 && fdStart != -ENOMEM && !TreeWantsDescriptor(fdStart))
    NoteNodeUnreadable(pc, pRoot, -fdStart);
  if (fdStart < 0) return nullptr;
  // The walk never leaves the start's file system. The thread that reads the start
  // opens it again, in its own table.
  pc->fShortReadEnds = TreeListingsEndShort(fdStart);
  TreeClose(fdStart);
  pc->queue.push_back(TASK{pRoot, nullptr, 0, 0});
  std::vector<std::thread> threads;
  for (size_t i = 1; i < workers.size(); i++) {
    try {
      threads.emplace_back(ThreadMain, &workers[i]);
    } catch (...) {
      break;  // fewer threads do the same work
    }
  }
  WorkLoop(&workers[0], true);
  CloseHeld(&workers[0]);
  for (std::thread& th : threads) th.join();
  return pRoot;
}

// The run's table (of names in a walk of names only) grown to cNew records.
bool GrowTable(SEARCHRUN* pRun, ULONG cNew) {
  if (pRun->pNameTable) {
    void* pNew = SearchRealloc(pRun->pNameTable, (size_t)cNew * sizeof(NAMEREC), SALLOC_GROW);
    if (!pNew) return false;
    pRun->pNameTable = (NAMEREC*)pNew;
  } else {
    void* pNew = SearchRealloc(pRun->pTable, (size_t)cNew * sizeof(FileRecord), SALLOC_GROW);
    if (!pNew) return false;
    pRun->pTable = (FileRecord*)pNew;
  }
  pRun->cAlloc = cNew;
  return true;
}

// Every thread has ended: the counts, then the names and the records into the file
// table (grown to hold them), in the sequential walk's order.
void GatherRecords(WALKCTX* pc, std::vector<WORKER>& workers, WALKNODE* pRoot, GROWBUF* pLevel) {
  SEARCHRUN* pRun = pc->pRun;
  uint64_t cRecorded = 0;
  for (WORKER& w : workers) {
    pRun->cEntries += w.cEntries;
    pRun->cDirs += w.cDirs;
    cRecorded += w.cRecorded;
  }
  if (pc->fStop.load() && !pc->pszFail.load()) pRun->fStopped = TRUE;
  NoteSearchProgress((ULONG)(cFiles + cRecorded), pRun->cDirs);
  if (pc->pszFail.load() || pRun->fStopped || !pRoot || cRecorded == 0) return;
  if (cRecorded > 0xFFFFFFFEull - cFiles) return FailWalk(pc, szErrAllocMemory);
  if (cFiles + cRecorded > pRun->cAlloc && !GrowTable(pRun, (ULONG)(cFiles + cRecorded)))
    return FailWalk(pc, szErrAllocMemory);
  for (WORKER& w : workers) StoreAdopt(pRun->pStore, &w.store);
  bool fCopied = false;
  try {
    fCopied = CopyRecords(pRun, pRoot, pLevel, (ULONG)workers.size());
  } catch (const std::bad_alloc&) {
  }
  if (!fCopied && !pRun->fStopped) FailWalk(pc, szErrAllocMemory);
}

}  // namespace

void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || pRun->pszFail || pRun->fStopped) return;
  // A start directory that cannot be entered is walked as an empty one.
  if (APIRET rc = DosSetCurrentDir(pszDir)) return NoteUnreadable(pRun, pszDir, (int)rc);
  ULONG ulDrive = 0;
  DosQueryCurrentDisk(&ulDrive, nullptr);

  WALKCTX ctx;
  cThreads = SetUpContext(&ctx, pRun, pszSpec, cThreads);
  std::vector<WORKER> workers;
  try {
    workers.resize(cThreads);
  } catch (const std::bad_alloc&) {
    pRun->pszFail = szErrAllocMemory;
    return;
  }
  GROWBUF level{};
  ctx.pLevel = &level;
  bool fOk = true;
  for (size_t i = 0; i < workers.size(); i++)
    workers[i].fDiskThread = i + ctx.cDiskThreads >= cThreads;
  for (WORKER& w : workers) {
    w.pc = &ctx;
    w.pDents = (char*)SearchAllocRaw(CB_DENTS, SALLOC_WALK);
    if (!w.pDents) fOk = false;
    w.pDays = DayCacheCreate();
  }
  std::string strRest;
  if (fOk) fOk = StartLevel(ulDrive, &level, &strRest);
  if (!fOk) FailWalk(&ctx, szErrAllocMemory);

  WALKNODE* pRoot = nullptr;
  if (fOk && level.cb > 0) {
    pRoot = NewNode(&workers[0], nullptr, "", 0);
    if (!pRoot) FailWalk(&ctx, szErrAllocMemory);
  }
  if (pRoot) pRoot = WalkFromStart(&ctx, workers, pRoot, ulDrive, strRest);
  GatherRecords(&ctx, workers, pRoot, &level);
  if (ctx.pszFail.load() && !pRun->pszFail) pRun->pszFail = ctx.pszFail.load();
  // Names of a run that ends here go with the run's store all the same.
  for (WORKER& w : workers) {
    StoreAdopt(pRun->pStore, &w.store);
    FreeWorker(&w);
  }
  TreeClose(ctx.fdRoot);
  BufFree(&level);
}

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
};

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
      jobs.push_back(COPYJOB{pn, pszDirPath, iOut});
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
  const size_t CJOBSPIECE = 64;
  std::atomic<size_t> iNextPiece{0};
  SearchOnThreads(cParts, [&](ULONG) {
    for (;;) {
      size_t kBegin = iNextPiece.fetch_add(1, std::memory_order_relaxed) * CJOBSPIECE;
      if (kBegin >= jobs.size() || DosStopRequested()) return;
      size_t kEnd = std::min(jobs.size(), kBegin + CJOBSPIECE);
      for (size_t k = kBegin; k < kEnd; k++) {
        const COPYJOB& job = jobs[k];
        FileRecord* pOut = pTable + job.iOut;
        if (job.pn->pNames) {
          for (ULONG i = 0; i < job.pn->cSlots; i++) {
            if (!job.pn->pNames[i]) continue;
            *pOut = FileRecord{};
            pOut->szName = job.pn->pNames[i];
            pOut->szPath = job.pszDirPath;
            pOut++;
          }
        } else {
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

}  // namespace

void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || pRun->pszFail || pRun->fStopped) return;
  // A start directory that cannot be entered is walked as an empty one.
  if (APIRET rc = DosSetCurrentDir(pszDir)) return NoteUnreadable(pRun, pszDir, (int)rc);
  ULONG ulDrive = 0;
  DosQueryCurrentDisk(&ulDrive, nullptr);

  WALKCTX ctx;
  ctx.pRun = pRun;
  ctx.pszSpec = pszSpec;
  ctx.fAllNames = NameSpecMatchesAll(pszSpec);
  ctx.fNamesOnly = pRun->fNamesOnly != FALSE;
  ctx.fHidden = pRun->fHidden != FALSE;
  ctx.flTypes = pRun->flTypes;
  // Room for the file services (the drives' current directories, a search) and the
  // walk's own two of the start, then the threads' own.
  long cFree = TreeFreeDescriptors() - 8;
  cThreads = std::clamp<ULONG>(cThreads, 1, 16);
  if ((long)cThreads * 8 > cFree) cThreads = (ULONG)std::max<long>(1, cFree / 8);
  ctx.cHeldMax = (ULONG)std::clamp<long>(cFree / (long)cThreads - 2, 1, CHELDMAX);
  ctx.pStopToken = DosStopToken();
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
  for (WORKER& w : workers) {
    w.pc = &ctx;
    w.pDents = (char*)SearchAllocRaw(CB_DENTS, SALLOC_WALK);
    if (!w.pDents) fOk = false;
    w.pDays = DayCacheCreate();
  }
  // The level path of the start, as the file services report its directory.
  std::string strRest;
  if (fOk) {
    ULONG cb = 0;
    APIRET rc = DosQueryCurrentDir(ulDrive, nullptr, &cb);
    if (rc == ERANGE && BufReserve(&level, cb + 4)) {
      rc = DosQueryCurrentDir(ulDrive, level.pch + 3, &cb);
      if (rc == 0) {
        level.pch[0] = (char)('@' + ulDrive);
        level.pch[1] = ':';
        level.pch[2] = '\\';
        level.cb = 3 + strlen(level.pch + 3);
        try {
          strRest.assign(level.pch + 3);
        } catch (const std::bad_alloc&) {
          fOk = false;
        }
      }
    } else if (rc == ERANGE) {
      fOk = false;
    }
    if (fOk && rc != 0) level.cb = 0;  // cannot be queried: nothing to walk
  }
  if (!fOk) FailWalk(&ctx, szErrAllocMemory);

  WALKNODE* pRoot = nullptr;
  if (fOk && level.cb > 0) {
    pRoot = NewNode(&workers[0], nullptr, "", 0);
    if (!pRoot) FailWalk(&ctx, szErrAllocMemory);
  }
  if (pRoot) {
    int fdStart;
    try {
      ctx.fdRoot = TreeOpenDrive(ulDrive, strRest, TREE_LOOKUP);
      fdStart = ctx.fdRoot >= 0 ? TreeOpenDrive(ulDrive, strRest, TREE_READ) : ctx.fdRoot;
    } catch (const std::bad_alloc&) {
      fdStart = -ENOMEM;
    }
    // The start that was just entered cannot be opened: for want of descriptors or
    // memory that is a failure, not an empty walk.
    if (TreeWantsDescriptor(fdStart)) FailWalk(&ctx, szErrAccessDrive);
    if (fdStart == -ENOMEM) FailWalk(&ctx, szErrAllocMemory);
    if (fdStart < 0 && fdStart != -ENOMEM && !TreeWantsDescriptor(fdStart))
      NoteNodeUnreadable(&ctx, pRoot, -fdStart);
    if (fdStart >= 0) {
      // The walk never leaves the start's file system. The thread that reads the start
      // opens it again, in its own table.
      ctx.fShortReadEnds = TreeListingsEndShort(fdStart);
      TreeClose(fdStart);
      ctx.queue.push_back(TASK{pRoot, nullptr, 0, 0});
      std::vector<std::thread> threads;
      for (ULONG i = 1; i < cThreads; i++) {
        try {
          threads.emplace_back(ThreadMain, &workers[i]);
        } catch (...) {
          break;  // fewer threads do the same work
        }
      }
      WorkLoop(&workers[0], true);
      CloseHeld(&workers[0]);
      for (std::thread& th : threads) th.join();
    } else {
      pRoot = nullptr;  // cannot be read: yields nothing
    }
  }

  // Every thread has ended: gather the counts, the names and the records.
  uint64_t cRecorded = 0;
  for (WORKER& w : workers) {
    pRun->cEntries += w.cEntries;
    pRun->cDirs += w.cDirs;
    cRecorded += w.cRecorded;
  }
  if (ctx.fStop.load() && !ctx.pszFail.load()) pRun->fStopped = TRUE;
  NoteSearchProgress((ULONG)(cFiles + cRecorded), pRun->cDirs);
  if (!ctx.pszFail.load() && !pRun->fStopped && pRoot && cRecorded > 0) {
    if (cRecorded > 0xFFFFFFFEull - cFiles) {
      FailWalk(&ctx, szErrAllocMemory);
    } else if (cFiles + cRecorded > pRun->cAlloc) {
      ULONG cNew = (ULONG)(cFiles + cRecorded);
      FileRecord* pNew =
          (FileRecord*)SearchRealloc(pRun->pTable, (size_t)cNew * sizeof(FileRecord), SALLOC_GROW);
      if (!pNew) {
        FailWalk(&ctx, szErrAllocMemory);
      } else {
        pRun->pTable = pNew;
        pRun->cAlloc = cNew;
      }
    }
    if (!ctx.pszFail.load()) {
      for (WORKER& w : workers) StoreAdopt(pRun->pStore, &w.store);
      bool fCopied = false;
      try {
        fCopied = CopyRecords(pRun, pRoot, &level, cThreads);
      } catch (const std::bad_alloc&) {
      }
      if (!fCopied && !pRun->fStopped) FailWalk(&ctx, szErrAllocMemory);
    }
  }
  if (ctx.pszFail.load() && !pRun->pszFail) pRun->pszFail = ctx.pszFail.load();
  // Names of a run that ends here go with the run's store all the same.
  for (WORKER& w : workers) {
    StoreAdopt(pRun->pStore, &w.store);
    FreeWorker(&w);
  }
  TreeClose(ctx.fdRoot);
  BufFree(&level);
}

// The task queue of the parallel walk: one task per directory, last in first out, and
// slice tasks for the status reads of a huge directory; the loop every thread runs.
#include <algorithm>
#include <new>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/tree.h"

namespace pwalk {

static void DropTask(WORKER* pw, const TASK& t);

void FailWalk(WALKCTX* pc, PCSZ pszText) {
  PCSZ pszNone = nullptr;
  pc->pszFail.compare_exchange_strong(pszNone, pszText);
  pc->fStop.store(true, std::memory_order_relaxed);
}

bool WalkStopped(WORKER* pw) {
  WALKCTX* pc = pw->pc;
  if (pc->fStop.load(std::memory_order_relaxed)) return true;
  if (DosStopRequested()) {
    pc->fStop.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// Every directory entry: the stop test, and the tests' hook with the run's count.
bool EntrySeen(WORKER* pw) {
  pw->cEntries++;
  if (SearchEntryHooked()) {
    ULONG cBefore = pw->pc->pRun->cEntries;
    SearchNoteEntry(cBefore + pw->pc->cEntriesShared.fetch_add(1) + 1);
  }
  return !WalkStopped(pw);
}

void PushTasks(WORKER* pw, const TASK* pTasks, size_t c) {
  WALKCTX* pc = pw->pc;
  if (c == 0) return;
  bool fPushed = true;
  {
    std::lock_guard<std::mutex> lk(pc->mtx);
    try {
      pc->queue.insert(pc->queue.end(), pTasks, pTasks + c);
    } catch (const std::bad_alloc&) {
      fPushed = false;
    }
  }
  if (!fPushed) {
    FailWalk(pc, szErrAllocMemory);
    for (size_t i = 0; i < c; i++) DropTask(pw, pTasks[i]);
    return;
  }
  if (c == 1)
    pc->cv.notify_one();
  else
    pc->cv.notify_all();
}

// The progress line's counts, once a directory: files recorded and directories read.
void NoteProgress(WORKER* pw) {
  WALKCTX* pc = pw->pc;
  ULONG cNewFiles = (ULONG)(pw->cRecorded - pw->cNoted);
  pw->cNoted = pw->cRecorded;
  ULONG cF = pc->cFilesSeen.fetch_add(cNewFiles, std::memory_order_relaxed) + cNewFiles;
  ULONG cD = pc->cDirsSeen.fetch_add(1, std::memory_order_relaxed) + 1;
  if ((cD & 63) == 0) NoteSearchProgress(cFiles + cF, pc->pRun->cDirs + cD);
}

// The status reads of a slice, from this thread's own descriptor of the directory (a
// walk of names only needs none). On a stop it only gives back what it holds.
static void RunSlice(WORKER* pw, const TASK& t, bool fStopped) {
  SLICEDLIST* pList = t.pList;
  int fd = fStopped || pw->pc->fNamesOnly ? -1 : OpenNodeDir(pw, t.pNode);
  if (!fStopped && (fd >= 0 || pw->pc->fNamesOnly))
    StatRange(pw, t.pNode, fd, pList->pchNames, pList->pCands, t.iBegin, t.iEnd);
  if (pList->cSlicesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    SearchFree(pList->pchNames);
    SearchFree(pList->pCands);
    pList->~SLICEDLIST();
    SearchFree(pList);
  }
}

// A task thrown away on a stop: what it holds is given back.
static void DropTask(WORKER* pw, const TASK& t) {
  if (t.pList) RunSlice(pw, t, true);
}

// Every 16 tasks taken, by whichever thread takes the 16th: once the walk has read from
// the disk, the threads held back for it join in. lk holds pc->mtx, let go while the
// count is read.
static void LookForTheDisk(WALKCTX* pc, std::unique_lock<std::mutex>& lk) {
  if (pc->cDiskThreads == 0 || pc->fDiskThreadsOn || ++pc->cSinceLook < 16) return;
  pc->cSinceLook = 0;
  lk.unlock();
  bool fRead = TreeBlocksRead() != pc->cBlocksBefore;
  lk.lock();
  if (!fRead) return;
  pc->fDiskThreadsOn = true;
  SearchCountDiskThreadsJoined();
  pc->cvDisk.notify_all();
}

// The loop of every thread. The search thread runs it too and, while it waits,
// keeps testing its own stop request.
void WorkLoop(WORKER* pw, bool fSearchThread) {
  WALKCTX* pc = pw->pc;
  if (!fSearchThread) DosShareStop(pc->pStopToken);
  std::vector<TASK> tasks;
  std::unique_lock<std::mutex> lk(pc->mtx);
  for (;;) {
    if (pc->fDone) return;
    if (pw->fDiskThread && !pc->fDiskThreadsOn) {
      pc->cvDisk.wait(lk);
      continue;
    }
    LookForTheDisk(pc, lk);
    if (pc->queue.empty()) {
      if (pc->cBusy == 0) {
        pc->fDone = true;
        pc->cv.notify_all();
        pc->cvDisk.notify_all();
        return;
      }
      if (fSearchThread) {
        pc->cv.wait_for(lk, std::chrono::milliseconds(2));
        if (DosStopRequested()) pc->fStop.store(true, std::memory_order_relaxed);
        pc->cSinceLook = 15;  // a wait is long enough for a look
      } else {
        pc->cv.wait(lk);
      }
      continue;
    }
    TASK t = pc->queue.back();
    pc->queue.pop_back();
    pc->cBusy++;
    lk.unlock();
    // A directory's first subdirectory comes back as the next task of this thread.
    for (TASK next{}; t.pNode; t = next, next = TASK{}) {
      if (WalkStopped(pw))
        DropTask(pw, t);
      else if (t.pList)
        RunSlice(pw, t, false);
      else
        ScanNode(pw, t.pNode, tasks, &next);
    }
    lk.lock();
    pc->cBusy--;
  }
}

void ThreadMain(WORKER* pw) {
  TreeUsePrivateTable(pw->pc->fdRoot);
  WorkLoop(pw, false);
  CloseHeld(pw);
  DosShareStop(nullptr);
}

}  // namespace pwalk

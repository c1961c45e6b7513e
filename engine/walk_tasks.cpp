// The task queue of the parallel walk: one task per directory, last in first out, and
// slice tasks for the status reads of a huge directory; the loop every thread runs.
#include <algorithm>
#include <new>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/dos.h"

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

static void RunSlice(WORKER* pw, const TASK& t) {
  WALKCTX* pc = pw->pc;
  SLICEDLIST* pList = t.pList;
  StatRange(pw, t.pNode, t.pNode->fd, pList->pchNames, pList->pCands, t.iBegin, t.iEnd);
  if (pList->cSlicesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    SearchFree(pList->pchNames);
    SearchFree(pList->pCands);
    pList->~SLICEDLIST();
    SearchFree(pList);
  }
  ReleaseNode(pc, t.pNode);
}

// A task thrown away on a stop: what it holds is given back.
static void DropTask(WORKER* pw, const TASK& t) {
  if (t.pList) return RunSlice(pw, t);  // stops at once, releases the listing
  if (t.pNode->fViaParent) ReleaseNode(pw->pc, t.pNode->pParent);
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
    if (pc->queue.empty()) {
      if (pc->cBusy == 0) {
        pc->fDone = true;
        pc->cv.notify_all();
        return;
      }
      if (fSearchThread) {
        pc->cv.wait_for(lk, std::chrono::milliseconds(2));
        if (DosStopRequested()) pc->fStop.store(true, std::memory_order_relaxed);
      } else {
        pc->cv.wait(lk);
      }
      continue;
    }
    TASK t = pc->queue.back();
    pc->queue.pop_back();
    pc->cBusy++;
    lk.unlock();
    if (WalkStopped(pw))
      DropTask(pw, t);
    else if (t.pList)
      RunSlice(pw, t);
    else
      ScanNode(pw, t.pNode, tasks);
    lk.lock();
    pc->cBusy--;
  }
}

void ThreadMain(WORKER* pw) {
  WorkLoop(pw, false);
  DosShareStop(nullptr);
}

}  // namespace pwalk

// Reading one directory, in steps: open it, list its entries (files become
// candidates, subdirectories nodes), give the candidates slots and read their status
// (here, or in slices on every thread), then queue the subdirectories.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/tree.h"

namespace pwalk {

static bool AddCand(WORKER* pw, const char* pchName, size_t cch, const TREESTAT* pts) {
  if (!BufReserve(&pw->names, pw->names.cb + cch + 1) ||
      !BufReserve(&pw->cands, pw->cands.cb + sizeof(CAND)))
    return false;
  CAND c{};
  c.offName = (uint32_t)pw->names.cb;
  c.cchName = (uint16_t)cch;
  if (pts) {
    c.fKnown = 1;
    c.fDir = pts->fDir;
    c.cb = pts->cb;
    c.mtime = pts->mtime;
    c.fid = pts->fid;
  }
  memcpy(pw->names.pch + pw->names.cb, pchName, cch + 1);
  pw->names.cb += cch + 1;
  memcpy(pw->cands.pch + pw->cands.cb, &c, sizeof(c));
  pw->cands.cb += sizeof(CAND);
  return true;
}

void StatRange(WORKER* pw, WALKNODE* pn, int fd, const char* pchNames, const CAND* pCands,
               ULONG iBegin, ULONG iEnd) {
  WALKCTX* pc = pw->pc;
  ULONG cRecs = 0;
  for (ULONG i = iBegin; i < iEnd; i++) {
    if (pc->fStop.load(std::memory_order_relaxed)) break;
    const CAND& c = pCands[i];
    const char* pszName = pchNames + c.offName;
    if (c.fKnown && c.fDir) continue;
    // A walk of names only reads the status later, for shown files; a run without
    // status never does (a folder being read is one whose names can be looked up).
    bool fStat = !c.fKnown && !pc->fNamesOnly && !pc->fNoStatus;
    TREESTAT ts{};
    if (fStat && (TreeStat(fd, pszName, &ts) != 0 || ts.fDir)) continue;
    if (pc->fNamesOnly) {
      PCSZ psz = StoreString(&pw->store, pszName, c.cchName);
      if (!psz) {
        FailWalk(pc, szErrAllocMemory);
        break;
      }
      pn->pNames[i] = psz;
      cRecs++;
      continue;
    }
    uint64_t cb = fStat ? ts.cb : c.cb;
    int64_t mtime = fStat ? ts.mtime : c.mtime;
    FILEID fid = fStat ? ts.fid : c.fid;
    if (!SizeWanted(pc->pRun, cb)) continue;
    PCSZ psz = StoreString(&pw->store, pszName, c.cchName);
    if (!psz) {
      FailWalk(pc, szErrAllocMemory);
      break;
    }
    FileRecord* pRec = &pn->pRecs[i];
    pRec->cbFile = cb;
    pRec->fid = fid;
    if (fStat || c.fKnown) {
      StampTime(pw->pDays, mtime, &pRec->cdateCreated, &pRec->ctimeCreated);
    } else {
      pRec->cdateCreated = CDATE{};
      pRec->ctimeCreated = CTIME{};
    }
    pRec->szName = psz;
    cRecs++;
  }
  pw->cRecorded += cRecs;
  pn->cRecs.fetch_add(cRecs, std::memory_order_relaxed);
}

void NoteNodeUnreadable(WALKCTX* pc, const WALKNODE* pn, int iErrno) {
  if (!pc->pRun->pfnUnreadable) return;
  try {
    std::string strPath;
    for (const WALKNODE* p = pn; p && p->pParent; p = p->pParent)
      strPath.insert(0, "\\" + std::string(p->Name(), p->cchName));
    const GROWBUF* pl = pc->pLevel;
    bool fRoot = pl->cb == 3;  // a root level path ends in the separator already
    strPath.insert(0, pl->pch, fRoot && !strPath.empty() ? 2 : pl->cb);
    NoteUnreadable(pc->pRun, strPath.c_str(), iErrno);
  } catch (const std::bad_alloc&) {
    FailWalk(pc, szErrAllocMemory);
  }
}

// Whether the entries of pn's subdirectories lie within the run's depth (pn's own
// entries are at its depth + 1; the start's at 1).
static bool LevelBelowWalked(const SEARCHRUN* pRun, const WALKNODE* pn) {
  if (!pRun->ulMaxDepth) return true;
  ULONG cDepth = 0;  // of pn's entries, less one
  for (const WALKNODE* p = pn; p->pParent; p = p->pParent) cDepth++;
  return cDepth + 2 <= pRun->ulMaxDepth;
}

// One entry of the listing: a child node for a subdirectory to walk, a candidate for
// a file that may be recorded. False ends the listing.
static bool TakeEntry(WORKER* pw, WALKNODE* pn, int fd, const char* pszName, size_t cch,
                      TREEKIND kind, WALKNODE** ppLast, ULONG* pcChildren) {
  WALKCTX* pc = pw->pc;
  if (!EntrySeen(pw)) return false;
  if (TreeIsDots(pszName)) return true;
  TREESTAT ts;
  const TREESTAT* pts = nullptr;
  bool fDir = kind == TREE_DIR;
  if (kind == TREE_UNKNOWN) {
    if (TreeStat(fd, pszName, &ts) != 0) return true;
    if (ts.fMountRoot) return true;
    fDir = ts.fDir;
    pts = &ts;
  }
  if (fDir) {
    // Directories are never recorded; those with a leading period are not walked
    // unless asked.
    if (pszName[0] == '.' && !pc->fHidden) return true;
    if (NameExcluded(pc->pRun, pszName) || !LevelBelowWalked(pc->pRun, pn)) return true;
    WALKNODE* pChild = NewNode(pw, pn, pszName, cch);
    if (!pChild) {
      FailWalk(pc, szErrAllocMemory);
      return false;
    }
    if (*ppLast)
      (*ppLast)->pNextSibling = pChild;
    else
      pn->pFirstChild = pChild;
    *ppLast = pChild;
    ++*pcChildren;
    return true;
  }
  if (!KindWanted(pc->flTypes, pts ? pts->kind : kind)) return true;
  if (pc->pRun->cExclude && NameExcluded(pc->pRun, pszName)) return true;
  if (!pc->fAllNames && !DosMatchName(pc->pszSpec, pszName)) return true;
  if (!AddCand(pw, pszName, cch, pts)) {
    FailWalk(pc, szErrAllocMemory);
    return false;
  }
  return true;
}

// Lists the directory into the thread's candidates and pn's children. False when it
// yields nothing (unreadable, a stop, no memory).
static bool ListEntries(WORKER* pw, WALKNODE* pn, int fd, ULONG* pcChildren) {
  pw->names.cb = 0;
  pw->cands.cb = 0;
  WALKNODE* pLast = nullptr;
  *pcChildren = 0;
  int rc = TreeReadEntries(
      fd, pw->pDents, CB_DENTS,
      [&](const char* pszName, size_t cch, TREEKIND kind) {
        return TakeEntry(pw, pn, fd, pszName, cch, kind, &pLast, pcChildren);
      },
      pw->pc->fShortReadEnds);
  if (rc == 0) return true;
  if (rc < 0) NoteNodeUnreadable(pw->pc, pn, -rc);
  pn->pFirstChild = nullptr;  // the children made so far are never walked
  return false;
}

// The status reads of the candidates: here, or for a huge directory as slice tasks
// for every thread. False when out of memory.
static bool QueueStatus(WORKER* pw, WALKNODE* pn, int fd, ULONG cCands, std::vector<TASK>& tasks) {
  if (cCands <= 2 * C_SLICE) {
    if (cCands > 0) StatRange(pw, pn, fd, pw->names.pch, (const CAND*)pw->cands.pch, 0, cCands);
    return true;
  }
  SLICEDLIST* pList = (SLICEDLIST*)SearchAllocRaw(sizeof(SLICEDLIST), SALLOC_WALK);
  if (!pList) return false;
  new (pList) SLICEDLIST;
  pList->pNode = pn;
  pList->pchNames = pw->names.pch;
  pList->pCands = (CAND*)pw->cands.pch;
  pw->names = pw->cands = GROWBUF{};
  ULONG cSlices = (cCands + C_SLICE - 1) / C_SLICE;
  pList->cSlicesLeft.store(cSlices, std::memory_order_relaxed);
  for (ULONG i = 0; i < cSlices; i++)
    tasks.push_back(TASK{pn, pList, i * C_SLICE, std::min(cCands, (i + 1) * C_SLICE)});
  return true;
}

// Queues the subdirectories behind the slices, the first one to be read next (most
// likely by this thread, from the descriptor it holds).
static void QueueChildren(WALKNODE* pn, std::vector<TASK>& tasks) {
  size_t iFirst = tasks.size();
  for (WALKNODE* p = pn->pFirstChild; p; p = p->pNextSibling)
    tasks.push_back(TASK{p, nullptr, 0, 0});
  std::reverse(tasks.begin() + (long)iFirst, tasks.end());
  // The slices go on top: they hold the listing and the descriptor, so they are
  // done before the walk goes deeper.
  std::rotate(tasks.begin(), tasks.begin() + (long)iFirst, tasks.end());
}

// Reads one directory: its candidates, then its subdirectories as new tasks.
void ScanNode(WORKER* pw, WALKNODE* pn, std::vector<TASK>& tasks, TASK* pNext) {
  WALKCTX* pc = pw->pc;
  int fd = OpenNodeDir(pw, pn);
  if (fd < 0) {  // not to be walked: named when it cannot be entered or read
    if (fd != -ENOMEM && !TreeWantsDescriptor(fd) && !WalkStopped(pw))
      NoteNodeUnreadable(pc, pn, -fd);
    return;
  }
  pw->cDirs++;

  ULONG cChildren = 0;
  if (!ListEntries(pw, pn, fd, &cChildren)) return;
  ULONG cCands = (ULONG)(pw->cands.cb / sizeof(CAND));
  bool fOk = true;
  if (cCands > 0) {
    // A walk of names only keeps the names: the rest of a record is known later.
    if (pc->fNamesOnly) {
      pn->pNames = (PCSZ*)NewSlots(pw, cCands, sizeof(PCSZ), &pn->pChunk);
      fOk = pn->pNames != nullptr;
      if (fOk) memset(pn->pNames, 0, (size_t)cCands * sizeof(PCSZ));
    } else {
      pn->pRecs = (FileRecord*)NewSlots(pw, cCands, sizeof(FileRecord), &pn->pChunk);
      fOk = pn->pRecs != nullptr;
      if (fOk)
        for (ULONG i = 0; i < cCands; i++) pn->pRecs[i].szName = nullptr;
    }
    if (fOk) pn->cSlots = cCands;
  }
  tasks.clear();
  try {
    if (fOk) tasks.reserve(cChildren + cCands / C_SLICE + 1);
  } catch (const std::bad_alloc&) {
    fOk = false;
  }
  if (!fOk || !QueueStatus(pw, pn, fd, cCands, tasks)) {
    FailWalk(pc, szErrAllocMemory);
    return;
  }
  if (cChildren > 0) QueueChildren(pn, tasks);
  // The first subdirectory stays with this thread, read next from the descriptor it
  // holds; a thread that took it from the queue would open it from further up (a deep
  // chain: the whole way down).
  if (!tasks.empty() && !tasks.back().pList) {
    *pNext = tasks.back();
    tasks.pop_back();
  }
  PushTasks(pw, tasks.data(), tasks.size());
  NoteProgress(pw);
}

}  // namespace pwalk

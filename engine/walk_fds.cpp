// Descriptors of the parallel walk. Each thread opens the directory it reads, just
// before reading it, and keeps the last few it read, each below the one before; the
// next one is opened from the nearest of them that is its ancestor (mostly its parent),
// else from the start directory, a few kilobytes of its path per call. No descriptor
// passes between threads, so the helper threads keep theirs in tables of their own,
// where opening and closing takes no lock the other threads wait for. Neither depth
// nor PATH_MAX limits the walk.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/tree.h"

namespace pwalk {

void CloseHeld(WORKER* pw) {
  while (pw->cHeld > 0) TreeClose(pw->aHeld[--pw->cHeld].fd);
}

static bool IsAncestorOrSelf(const WALKNODE* pa, const WALKNODE* pn) {
  if (pa->cDepth > pn->cDepth) return false;
  for (ULONG i = pn->cDepth - pa->cDepth; i > 0; i--) pn = pn->pParent;
  return pn == pa;
}

// The nodes from below pBase (null: the start) down to pn, deepest first, in the
// thread's chain buffer; their number, or 0 without memory.
static size_t ChainTo(WORKER* pw, const WALKNODE* pBase, WALKNODE* pn) {
  pw->chain.cb = 0;
  for (WALKNODE* p = pn; p != pBase && p->pParent; p = p->pParent) {
    if (!BufReserve(&pw->chain, pw->chain.cb + sizeof(WALKNODE*))) return 0;
    memcpy(pw->chain.pch + pw->chain.cb, &p, sizeof(WALKNODE*));
    pw->chain.cb += sizeof(WALKNODE*);
  }
  return pw->chain.cb / sizeof(WALKNODE*);
}

// Opens the directory cParts levels below fdBase whose nodes are in the chain buffer
// (ChainTo), many parts per call, never through a link or onto another mount: the
// last step for reading, the steps before it for lookups only. -errno when some part
// cannot be opened.
static int OpenParts(WORKER* pw, int fdBase, size_t cParts) {
  char szParts[3072];
  int fd = fdBase;
  size_t i = cParts;
  while (i > 0) {
    size_t cch = 0;
    while (i > 0) {
      WALKNODE* p;
      memcpy(&p, pw->chain.pch + (i - 1) * sizeof(WALKNODE*), sizeof(WALKNODE*));
      if (cch > 0 && cch + 1 + p->cchName >= sizeof(szParts)) break;
      if (cch > 0) szParts[cch++] = '/';
      memcpy(szParts + cch, p->Name(), p->cchName);
      cch += p->cchName;
      i--;
    }
    szParts[cch] = '\0';
    int fdNext = TreeOpenBeneath(fd, szParts, i == 0 ? TREE_READ : TREE_LOOKUP);
    if (fd != fdBase) TreeClose(fd);
    if (fdNext < 0) return fdNext;
    fd = fdNext;
  }
  return fd;
}

// One try at opening pn for reading: from its parent when this thread holds it (one
// entry, TreeOpenChild), else from the nearest held ancestor or the start.
static int OpenFromHeld(WORKER* pw, WALKNODE* pn) {
  WALKCTX* pc = pw->pc;
  if (!pn->pParent) return TreeReopenToRead(pc->fdRoot);
  const WALKNODE* pBase = pw->cHeld > 0 ? pw->aHeld[pw->cHeld - 1].pn : nullptr;
  int fdBase = pw->cHeld > 0 ? pw->aHeld[pw->cHeld - 1].fd : pc->fdRoot;
  if (pBase == pn->pParent) return TreeOpenChild(fdBase, pn->Name(), TREE_READ);
  size_t cParts = ChainTo(pw, pBase, pn);
  if (cParts == 0) return -ENOMEM;
  if (cParts == 1) return TreeOpenChild(fdBase, pn->Name(), TREE_READ);
  SearchCountOpenByParts();
  return OpenParts(pw, fdBase, cParts);
}

// Keeps fd of pn among the held ones, giving up the oldest one past the limit.
static void Hold(WORKER* pw, WALKNODE* pn, int fd) {
  ULONG cMax = std::max<ULONG>(1, pw->pc->cHeldMax.load(std::memory_order_relaxed));
  while (pw->cHeld >= cMax) {
    TreeClose(pw->aHeld[0].fd);
    memmove(&pw->aHeld[0], &pw->aHeld[1], (pw->cHeld - 1) * sizeof(HELDDIR));
    pw->cHeld--;
  }
  pw->aHeld[pw->cHeld++] = HELDDIR{pn, fd};
}

// A directory that cannot be opened now for want of a descriptor is opened later,
// never left out: the thread gives back its own, every thread keeps one at most from
// now on, and it waits a moment for the others; after a long wait the run fails, rather
// than leaving the directory out.
int OpenNodeDir(WORKER* pw, WALKNODE* pn) {
  WALKCTX* pc = pw->pc;
  while (pw->cHeld > 0 && !IsAncestorOrSelf(pw->aHeld[pw->cHeld - 1].pn, pn))
    TreeClose(pw->aHeld[--pw->cHeld].fd);
  if (pw->cHeld > 0 && pw->aHeld[pw->cHeld - 1].pn == pn) return pw->aHeld[pw->cHeld - 1].fd;
  int fd = -EINTR;
  for (ULONG cWaits = 0; !WalkStopped(pw); cWaits++) {
    fd = OpenFromHeld(pw, pn);
    if (!TreeWantsDescriptor(fd)) break;
    pc->cHeldMax.store(1, std::memory_order_relaxed);
    if (pw->cHeld > 0) {
      CloseHeld(pw);
      continue;
    }
    if (cWaits >= 5000) {
      FailWalk(pc, szErrAccessDrive);
      break;
    }
    TreeWaitForDescriptor();
  }
  if (fd == -ENOMEM) FailWalk(pc, szErrAllocMemory);
  if (fd >= 0) Hold(pw, pn, fd);
  return fd;
}

}  // namespace pwalk

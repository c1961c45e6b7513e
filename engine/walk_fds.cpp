// Descriptors of the parallel walk. A directory is opened relative to its parent's
// descriptor, which stays open while some child still needs it (within a budget);
// past the budget a child is opened from the start directory, a few kilobytes of its
// path per call. Neither depth nor PATH_MAX limits the walk.
#include <cerrno>
#include <cstring>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/tree.h"

namespace pwalk {

static void CloseNodeFd(WALKCTX* pc, WALKNODE* pn) {
  TreeClose(pn->fd);
  pn->fd = -1;
  if (pn->fCounted) pc->cFdsKept.fetch_sub(1, std::memory_order_relaxed);
  pn->fCounted = false;
}

void ReleaseNode(WALKCTX* pc, WALKNODE* pn) {
  if (pn->cRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) CloseNodeFd(pc, pn);
}

// The directory of pn (below the start) opened for lookups, from the start directory,
// many parts per call, never through a link or onto another mount. -errno when some
// part cannot be opened.
static int OpenByParts(WORKER* pw, WALKNODE* pn) {
  SearchCountOpenByParts();
  WALKCTX* pc = pw->pc;
  pw->chain.cb = 0;
  for (WALKNODE* p = pn; p->pParent; p = p->pParent) {
    if (!BufReserve(&pw->chain, pw->chain.cb + sizeof(WALKNODE*))) {
      FailWalk(pc, szErrAllocMemory);
      return -ENOMEM;
    }
    memcpy(pw->chain.pch + pw->chain.cb, &p, sizeof(WALKNODE*));
    pw->chain.cb += sizeof(WALKNODE*);
  }
  char szParts[3072];
  int fd = pc->fdRoot;
  size_t i = pw->chain.cb / sizeof(WALKNODE*);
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
    int fdNext = TreeOpenBeneath(fd, szParts, TREE_LOOKUP);
    if (fd != pc->fdRoot) TreeClose(fd);
    if (fdNext < 0) return fdNext;
    fd = fdNext;
  }
  if (fd != pc->fdRoot) return fd;
  return TreeReopen(fd);
}

// Opens the directory of a child node for reading: only a real directory, no link,
// no mount point (TreeOpenChild; it does not trigger an automount on kernels since
// 2025). -errno when it is not to be walked; the parent's descriptor is not given back
// here.
int OpenChild(WORKER* pw, WALKNODE* pn) {
  WALKNODE* pp = pn->pParent;
  int fdParent = pn->fViaParent ? pp->fd : OpenByParts(pw, pp);
  if (fdParent < 0) return fdParent;
  int fd = TreeOpenChild(fdParent, pn->Name(), TREE_READ);
  if (!pn->fViaParent) TreeClose(fdParent);
  return fd;
}

// An open failed for want of descriptors: the other threads give theirs back as their
// directories end, and no directory keeps one for its children from now on. Waits a
// moment; false once the wait has gone on too long (then the run fails, rather than
// leaving the directory out) or on a stop.
bool WaitForDescriptor(WORKER* pw, ULONG* pcWaits) {
  WALKCTX* pc = pw->pc;
  pc->cFdsBudget.store(0, std::memory_order_relaxed);
  if (++*pcWaits > 5000) {
    FailWalk(pc, szErrAccessDrive);
    return false;
  }
  TreeWaitForDescriptor();
  return !WalkStopped(pw);
}

}  // namespace pwalk

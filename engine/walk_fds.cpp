// Descriptors of the parallel walk. A directory is opened relative to its parent's
// descriptor, which stays open while some child still needs it (within a budget);
// past the budget a child is opened from the start directory, a few kilobytes of its
// path per call. Neither depth nor PATH_MAX limits the walk.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/dir_entries.h"

namespace pwalk {

static void CloseNodeFd(WALKCTX* pc, WALKNODE* pn) {
  if (pn->fd >= 0) close(pn->fd);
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
  cSearchOpensByParts.fetch_add(1, std::memory_order_relaxed);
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
    int fdNext = DirOpenBeneath(fd, szParts, O_DIRSTEP);
    if (fd != pc->fdRoot) close(fd);
    if (fdNext < 0) return fdNext;
    fd = fdNext;
  }
  if (fd != pc->fdRoot) return fd;
  fd = openat(fd, ".", O_DIRSTEP);
  return fd < 0 ? -errno : fd;
}

// Opens the directory of a child node for reading: only a real directory, no link,
// no mount point. One call does it, which refuses to cross a mount (and does not
// trigger an automount on kernels since 2025); where that call is missing, the entry's
// status is read first. -errno when it is not to be walked; the parent's descriptor
// is not given back here.
int OpenChild(WORKER* pw, WALKNODE* pn) {
  static std::atomic<bool> fNoOpenat2{false};
  WALKNODE* pp = pn->pParent;
  int fdParent = pn->fViaParent ? pp->fd : OpenByParts(pw, pp);
  if (fdParent < 0) return fdParent;
  int fd = -ENOSYS;
  if (!fNoOpenat2.load(std::memory_order_relaxed)) {
    fd = DirOpenBeneath(fdParent, pn->Name(), O_DIRREAD);
    if (fd == -ENOSYS) fNoOpenat2.store(true, std::memory_order_relaxed);
  }
  if (fd == -ENOSYS) {
    struct statx stx;
    fd = -ENOTDIR;
    if (DirStatEntry(fdParent, pn->Name(), STATX_TYPE, &stx) != 0) {
      fd = -errno;
    } else if (S_ISDIR(stx.stx_mode) && !DirIsMountRoot(stx)) {
      fd = openat(fdParent, pn->Name(), O_DIRREAD);
      if (fd < 0) fd = -errno;
    }
  }
  if (!pn->fViaParent) close(fdParent);
  return fd;
}

bool WantsDescriptor(int rc) {
  return rc == -EMFILE || rc == -ENFILE;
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
  usleep(1000);
  return !WalkStopped(pw);
}

// Descriptors the process may still open: its limit less those already open (held
// by the program, or inherited). Each thread holds up to four of its own at a time (a
// directory, its parent, a step of opening part by part, a slice's directory);
// besides them the budget kept for children is half of what is left. Few free ones
// mean fewer threads and no kept ones, so that no directory is left out for want of a
// descriptor.
long FreeDescriptors() {
  struct rlimit rl;
  long cLimit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    cLimit = (long)std::min<rlim_t>(rl.rlim_cur, 1 << 30);
  long cOpen = 0;
  int fdDir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return cLimit / 2;  // cannot tell: assume half are taken
  char buf[4096];
  for (;;) {
    long cb = syscall(SYS_getdents64, fdDir, buf, sizeof(buf));
    if (cb <= 0) break;
    for (long off = 0; off < cb;) {
      struct dirent64* d = (struct dirent64*)(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] != '.') cOpen++;
    }
  }
  close(fdDir);
  return std::max<long>(0, cLimit - (cOpen - 1));  // the listing's own is closed again
}

}  // namespace pwalk

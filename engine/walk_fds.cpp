// Descriptors of the parallel walk. Each thread opens the directory it reads, just
// before reading it, and keeps the last few it read, each below the one before; the
// next one is opened from the nearest of them that is its ancestor (mostly its parent),
// else from the start directory, a few kilobytes of its path per call. No descriptor
// passes between threads, so the helper threads keep theirs in tables of their own,
// where opening and closing takes no lock the other threads wait for. Neither depth
// nor PATH_MAX limits the walk.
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

void CloseHeld(WORKER* pw) {
  while (pw->cHeld > 0) close(pw->aHeld[--pw->cHeld].fd);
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
// last step with flFinal, the steps before it for lookups only. -errno when some part
// cannot be opened.
static int OpenParts(WORKER* pw, int fdBase, size_t cParts, int flFinal) {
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
    int fdNext = DirOpenBeneath(fd, szParts, i == 0 ? flFinal : O_DIRSTEP);
    if (fd != fdBase) close(fd);
    if (fdNext < 0) return fdNext;
    fd = fdNext;
  }
  return fd;
}

// Where openat2 is missing (kernels before 5.6): the entry's status is read first,
// so that only a real directory that is no mount point is opened.
static int OpenWithoutOpenat2(int fdParent, const char* pszName) {
  struct statx stx;
  if (DirStatEntry(fdParent, pszName, STATX_TYPE, &stx) != 0) return -errno;
  if (!S_ISDIR(stx.stx_mode) || DirIsMountRoot(stx)) return -ENOTDIR;
  int fd = openat(fdParent, pszName, O_DIRREAD);
  return fd < 0 ? -errno : fd;
}

// One try at opening pn for reading from the nearest held ancestor, or from the start.
static int OpenFromHeld(WORKER* pw, WALKNODE* pn) {
  static std::atomic<bool> fNoOpenat2{false};
  WALKCTX* pc = pw->pc;
  const WALKNODE* pBase = pw->cHeld > 0 ? pw->aHeld[pw->cHeld - 1].pn : nullptr;
  int fdBase = pw->cHeld > 0 ? pw->aHeld[pw->cHeld - 1].fd : pc->fdRoot;
  if (!pn->pParent) {
    int fd = openat(pc->fdRoot, ".", O_DIRREAD);
    return fd < 0 ? -errno : fd;
  }
  size_t cParts = ChainTo(pw, pBase, pn);
  if (cParts == 0) return -ENOMEM;
  if (cParts > 1) cSearchOpensByParts.fetch_add(1, std::memory_order_relaxed);
  if (!fNoOpenat2.load(std::memory_order_relaxed)) {
    int fd = OpenParts(pw, fdBase, cParts, O_DIRREAD);
    if (fd != -ENOSYS) return fd;
    fNoOpenat2.store(true, std::memory_order_relaxed);
  }
  if (cParts == 1) return OpenWithoutOpenat2(fdBase, pn->Name());
  int fdParent = OpenParts(pw, fdBase, cParts - 1, O_DIRSTEP);
  if (fdParent < 0) return fdParent;
  int fd = OpenWithoutOpenat2(fdParent, pn->Name());
  close(fdParent);
  return fd;
}

// Keeps fd of pn among the held ones, giving up the oldest one past the limit.
static void Hold(WORKER* pw, WALKNODE* pn, int fd) {
  ULONG cMax = std::max<ULONG>(1, pw->pc->cHeldMax.load(std::memory_order_relaxed));
  while (pw->cHeld >= cMax) {
    close(pw->aHeld[0].fd);
    memmove(&pw->aHeld[0], &pw->aHeld[1], (pw->cHeld - 1) * sizeof(HELDDIR));
    pw->cHeld--;
  }
  pw->aHeld[pw->cHeld++] = HELDDIR{pn, fd};
}

bool WantsDescriptor(int rc) {
  return rc == -EMFILE || rc == -ENFILE;
}

// A directory that cannot be opened now for want of a descriptor is opened later,
// never left out: the thread gives back its own, every thread keeps one at most from
// now on, and it waits a moment for the others; after a long wait the run fails, rather
// than leaving the directory out.
int OpenNodeDir(WORKER* pw, WALKNODE* pn) {
  WALKCTX* pc = pw->pc;
  while (pw->cHeld > 0 && !IsAncestorOrSelf(pw->aHeld[pw->cHeld - 1].pn, pn))
    close(pw->aHeld[--pw->cHeld].fd);
  if (pw->cHeld > 0 && pw->aHeld[pw->cHeld - 1].pn == pn) return pw->aHeld[pw->cHeld - 1].fd;
  int fd = -EINTR;
  for (ULONG cWaits = 0; !WalkStopped(pw); cWaits++) {
    fd = OpenFromHeld(pw, pn);
    if (!WantsDescriptor(fd)) break;
    pc->cHeldMax.store(1, std::memory_order_relaxed);
    if (pw->cHeld > 0) {
      CloseHeld(pw);
      continue;
    }
    if (cWaits >= 5000) {
      FailWalk(pc, szErrAccessDrive);
      break;
    }
    usleep(1000);
  }
  if (fd == -ENOMEM) FailWalk(pc, szErrAllocMemory);
  if (fd >= 0) Hold(pw, pn, fd);
  return fd;
}

// Descriptors the process may still open: its limit less those already open (held
// by the program, or inherited). Each thread holds its kept directories and two more
// at a time (a step of opening part by part, the directory being opened). Few free
// ones mean fewer threads and fewer kept ones, so that no directory is left out for
// want of a descriptor.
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

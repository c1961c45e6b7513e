// The directory service: folders below a held one, entries' status, descriptors,
// mapped blocks and the return of memory, processors and address space.
#include "platform/dos/tree.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dos/drive_store.h"

namespace {

int OpenFlags(TREEOPEN open) {
  return (open == TREE_READ ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

// The search permission a lookup of a name in folder fd asks for: 0, or -errno.
int CanLookUp(int fd) {
  return faccessat(fd, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0 ? 0 : -errno;
}

// A folder opened to be read is one whose names can be looked up too, as entering it
// needs: the lookup of "." within it asks for that permission, so a folder that can be
// listed but not searched is refused (EACCES). fdNew is the open's result.
int Searchable(int fdNew) {
  if (fdNew < 0) return fdNew;
  int rc = CanLookUp(fdNew);
  if (rc == 0) return fdNew;
  close(fdNew);
  return rc;
}

int OpenBeneath(int fd, const char* pszPath, TREEOPEN open) {
  if (open != TREE_READ) return DirOpenBeneath(fd, pszPath, OpenFlags(open));
  char sz[4096];
  size_t cch = strlen(pszPath);
  if (cch + sizeof("/.") > sizeof(sz))
    return Searchable(DirOpenBeneath(fd, pszPath, OpenFlags(open)));
  memcpy(sz, pszPath, cch);
  memcpy(sz + cch, "/.", sizeof("/."));
  return DirOpenBeneath(fd, sz, OpenFlags(open));
}

}  // namespace

int TreeOpenDrive(ULONG ulDrive, const std::string& strRest, TREEOPEN open) {
  return DosOpenDriveDir(ulDrive, strRest, open == TREE_READ ? O_RDONLY : O_PATH);
}

int TreeOpenBeneath(int fd, const char* pszPath, TREEOPEN open) {
  return OpenBeneath(fd, pszPath, open);
}

int TreeOpenChild(int fd, const char* pszName, TREEOPEN open) {
  static std::atomic<bool> fNoOpenat2{false};
  if (!fNoOpenat2.load(std::memory_order_relaxed)) {
    int fdNew = OpenBeneath(fd, pszName, open);
    if (fdNew != -ENOSYS) return fdNew;
    fNoOpenat2.store(true, std::memory_order_relaxed);
  }
  struct statx stx;
  if (DirStatEntry(fd, pszName, STATX_TYPE, &stx) != 0) return -errno;
  if (!S_ISDIR(stx.stx_mode) || DirIsMountRoot(stx)) return -ENOTDIR;
  int fdNew = openat(fd, pszName, OpenFlags(open));
  if (fdNew < 0) return -errno;
  return open == TREE_READ ? Searchable(fdNew) : fdNew;
}

int TreeReopen(int fd) {
  int fdNew = openat(fd, ".", OpenFlags(TREE_LOOKUP));
  return fdNew < 0 ? -errno : fdNew;
}

int TreeOpenParent(int fd) {
  int fdNew = openat(fd, "..", OpenFlags(TREE_LOOKUP));
  return fdNew < 0 ? -errno : fdNew;
}

int TreeOpenWiderView(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID, &stx) != 0)
    return -errno;
  if (!(stx.stx_mask & STATX_MNT_ID)) return -ENOENT;
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  for (const std::string& path : DriveWiderViews(text.str(), (unsigned long)stx.stx_mnt_id)) {
    int fdView = open(path.c_str(), OpenFlags(TREE_LOOKUP));
    struct statx sv;
    // The same folder, or nothing: a link or a mount on the way may lead elsewhere.
    if (fdView >= 0 && statx(fdView, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_INO, &sv) == 0 &&
        sv.stx_ino == stx.stx_ino && sv.stx_dev_major == stx.stx_dev_major &&
        sv.stx_dev_minor == stx.stx_dev_minor && !DirIsMountRoot(sv))
      return fdView;
    if (fdView >= 0) close(fdView);
    if (fdView < 0 && (errno == EMFILE || errno == ENFILE)) return -errno;
  }
  return -ENOENT;
}

int TreeReopenToRead(int fd) {
  int fdNew = openat(fd, ".", OpenFlags(TREE_READ));
  return fdNew < 0 ? -errno : fdNew;
}

void TreeClose(int fd) {
  if (fd >= 0) close(fd);
}

int TreeStat(int fd, const char* pszName, TREESTAT* pts) {
  struct statx stx;
  if (DirStatEntry(fd, pszName, DIRENT_STATX_WANT, &stx) != 0) return -errno;
  pts->fDir = S_ISDIR(stx.stx_mode);
  pts->kind = TreeKindOfType(IFTODT(stx.stx_mode));
  pts->fMountRoot = DirIsMountRoot(stx);
  pts->cb = stx.stx_size;
  pts->mtime = stx.stx_mtime.tv_sec;
  pts->fid = DirFileId(stx);
  return 0;
}

uint64_t TreeBlocksRead(void) {
  struct rusage ru;
  return getrusage(RUSAGE_SELF, &ru) == 0 ? (uint64_t)ru.ru_inblock : 0;
}

// The listing of /proc/self/fd counts the open ones; it takes one of its own.
long TreeFreeDescriptors(void) {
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

void TreeWaitForDescriptor(void) {
  usleep(1000);
}

void TreeUsePrivateTable(int fdKeep) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes a descriptor number for one object in the whole process: the
  // same number closed in two tables would look like a race to it.
  (void)fdKeep;
#else
  const unsigned uLast = ~0u;
  if (fdKeep < 3) {
    syscall(SYS_close_range, 3u, uLast, CLOSE_RANGE_UNSHARE);
  } else if (fdKeep == 3) {
    syscall(SYS_close_range, 4u, uLast, CLOSE_RANGE_UNSHARE);
  } else if (syscall(SYS_close_range, 3u, (unsigned)fdKeep - 1, CLOSE_RANGE_UNSHARE) == 0) {
    syscall(SYS_close_range, (unsigned)fdKeep + 1, uLast, 0u);
  }
#endif
}

void* TreeMapBlock(size_t cb) {
  void* pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pv == MAP_FAILED ? nullptr : pv;
}

void TreeUnmapBlock(void* pv, size_t cb) {
  if (pv) munmap(pv, cb);
}

void TreeDiscardPages(void* pv, size_t cb) {
  madvise(pv, cb, MADV_DONTNEED);
}

void TreePreparePages(void* pv, size_t cb) {
  madvise(pv, cb, MADV_POPULATE_WRITE);
}

size_t TreePageSize(void) {
  static const size_t cbPage = (size_t)sysconf(_SC_PAGESIZE);
  return cbPage;
}

// The allocator would otherwise raise the threshold after the first large block is
// freed and keep later ones in the heap of whichever thread made them, where a trim
// cannot reach its top.
void TreeMapLargeBlocks(void) {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

void TreeGiveBackMemory(void) {
  malloc_trim(0);
}

unsigned TreeProcessors(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return (unsigned)CPU_COUNT(&set);
  return std::thread::hardware_concurrency();
}

// Each new thread takes its stack and, for its first allocation, a heap arena of its
// own (64 MiB, reserved through a 128 MiB mapping). Half of what is still free goes to
// threads, the rest stays for the tables.
unsigned TreeThreadsTheAddressSpaceAllows(unsigned cMax) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return cMax;
  uint64_t cbUsed = 0;
  if (FILE* pf = fopen("/proc/self/statm", "re")) {
    unsigned long cPages = 0;
    if (fscanf(pf, "%lu", &cPages) == 1) cbUsed = (uint64_t)cPages * TreePageSize();
    fclose(pf);
  }
  uint64_t cbLimit = rl.rlim_cur;
  uint64_t cbFree = cbLimit > cbUsed ? cbLimit - cbUsed : 0;
  struct rlimit rlStack;
  uint64_t cbStack = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rlStack) == 0 && rlStack.rlim_cur != RLIM_INFINITY)
    cbStack = rlStack.rlim_cur;
  uint64_t cbPerThread = cbStack + (128u << 20);
  return (unsigned)std::min<uint64_t>(cMax, 1 + cbFree / 2 / cbPerThread);
}

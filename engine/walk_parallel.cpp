// Directory walk on several threads: one task per directory from a last-in-first-out
// queue, and the status reads of a huge directory split into tasks of their own.
//
// Each directory walked gets a node that keeps its subdirectories in the order they
// were read and a slot per candidate file. When every task has ended, the records
// are copied into the file table by a depth-first pass over the nodes, files of a
// directory before its subdirectories: the table then holds what the sequential walk
// gives, in its order, and the directory paths are formed once, on one thread.
//
// A directory is opened relative to its parent's descriptor, which stays open while
// some child still needs it (within a budget of descriptors); past the budget a child
// is opened from the start directory, a few kilobytes of its path per call. Neither
// depth nor PATH_MAX limits the walk.
#include "engine/walk_parallel.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dos_dirfd.h"

std::atomic<ULONG> cSearchThreadsWanted{0};
std::atomic<bool> fSearchReferenceWalk{false};
std::atomic<ULONG> cSearchOpensByParts{0};

namespace {

// Threads that an address-space limit leaves room for: each new thread takes its stack
// and, for its first allocation, a heap arena of its own (64 MiB, reserved through a
// 128 MiB mapping). Half of what is still free goes to threads, the rest stays for the
// tables. Without a limit, any number.
ULONG ThreadsTheAddressSpaceAllows() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16;
  uint64_t cbUsed = 0;
  if (FILE* pf = fopen("/proc/self/statm", "re")) {
    unsigned long cPages = 0;
    if (fscanf(pf, "%lu", &cPages) == 1) cbUsed = (uint64_t)cPages * (uint64_t)sysconf(_SC_PAGESIZE);
    fclose(pf);
  }
  uint64_t cbLimit = rl.rlim_cur;
  uint64_t cbFree = cbLimit > cbUsed ? cbLimit - cbUsed : 0;
  struct rlimit rlStack;
  uint64_t cbStack = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rlStack) == 0 && rlStack.rlim_cur != RLIM_INFINITY)
    cbStack = rlStack.rlim_cur;
  uint64_t cbPerThread = cbStack + (128u << 20);
  return (ULONG)std::min<uint64_t>(16, 1 + cbFree / 2 / cbPerThread);
}

}  // namespace

ULONG SearchThreadCount(void) {
  ULONG c = cSearchThreadsWanted.load(std::memory_order_relaxed);
  if (c == 0) {
    // The processors this process may run on, not those of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    c = sched_getaffinity(0, sizeof(set), &set) == 0 ? (ULONG)CPU_COUNT(&set)
                                                     : std::thread::hardware_concurrency();
  }
  // A number asked for is cut too: fewer threads rather than a failed search.
  c = std::min(c, ThreadsTheAddressSpaceAllows());
  return std::clamp<ULONG>(c, 1, 16);
}

namespace {

const size_t CB_DENTS = 128 * 1024;
const ULONG C_SLICE = 1024;        // status reads per task in a huge directory
const size_t CB_CHUNK = 1u << 20;  // records are carved from chunks this large
const size_t CB_NODEBLOCK = 256 * 1024;  // mapped, like the record chunks
const unsigned STATX_WANT = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;
const int O_DIRREAD = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const int O_DIRSTEP = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct WALKCTX;

// One directory to walk or walked. Nodes live until the walk ends.
struct PNODE {
  PNODE* pParent;
  PNODE* pFirstChild;  // subdirectories in the order the directory was read
  PNODE* pNextSibling;
  FileRecord* pRecs;     // a slot per candidate; szName stays null when it is no record
  struct CHUNK* pChunk;  // where the slots are
  ULONG cSlots;
  ULONG cchLevel;          // length of the level path, set by the final pass
  std::atomic<int> cRefs;  // users of fd: the scan, its slices, children to open
  int fd;                  // the directory while someone needs it, else -1
  bool fViaParent;         // opened through the parent's fd, else part by part
  bool fCounted;           // fd counts against the budget
  USHORT cchName;
  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

// A file that may be recorded: its name in the listing's buffer, and its status when
// the listing already had to read it.
struct CAND {
  uint32_t offName;
  uint16_t cchName;
  uint8_t fKnown;
  uint8_t fDir;
  uint64_t cb;
  int64_t mtime;
  FILEID fid;
};

// The candidates of a huge directory, shared by its slice tasks.
struct LISTING {
  PNODE* pNode;
  char* pchNames;
  CAND* pCands;
  std::atomic<ULONG> cSlicesLeft;
};

struct TASK {
  PNODE* pNode;
  LISTING* pList;  // null: read pNode; else read the status of candidates iBegin..iEnd
  ULONG iBegin, iEnd;
};

struct VBUF {
  char* pch = nullptr;
  size_t cb = 0;
  size_t cbAlloc = 0;
};

const size_t CB_PAGE = 65536;  // slots go back to the system in pieces this large
struct CHUNK {
  CHUNK* pNext;
  size_t cbMap;
  size_t cLive;  // slots handed out and not yet copied into the file table
  // Of a shared chunk: the bytes of such slots in each page, so that a page goes back
  // to the system as soon as its slots are copied.
  uint32_t acbLive[CB_CHUNK / CB_PAGE];
};

struct WORKER {
  WALKCTX* pc = nullptr;
  STRSTORE store{};  // names recorded by this thread
  char* pDents = nullptr;
  VBUF names, cands, chain;
  char* pNodeFree = nullptr;
  size_t cbNodeLeft = 0;
  void* pNodeBlocks = nullptr;  // list of node blocks, first word links them
  CHUNK* pChunks = nullptr;    // every chunk, to unmap at the end
  CHUNK* pChunkCur = nullptr;  // the shared chunk that slots are carved from now
  char* pChunkFree = nullptr;
  size_t cbChunkLeft = 0;
  DAYCACHE* pDays = nullptr;  // optional: without it every stamp asks libc
  ULONG cEntries = 0;
  ULONG cDirs = 0;
  uint64_t cRecorded = 0;
  uint64_t cNoted = 0;  // of cRecorded, passed on to the progress line
};

struct WALKCTX {
  SEARCHRUN* pRun = nullptr;
  const char* pszSpec = nullptr;
  bool fAllNames = false;
  int fdRoot = -1;  // the start directory, for opening part by part
  std::mutex mtx;
  std::condition_variable cv;
  std::vector<TASK> queue;
  ULONG cBusy = 0;  // tasks being run
  bool fDone = false;
  std::atomic<bool> fStop{false};
  std::atomic<PCSZ> pszFail{nullptr};
  std::atomic<ULONG> cEntriesShared{0};
  std::atomic<long> cFdsKept{0};
  std::atomic<long> cFdsBudget{64};
  const void* pStopToken = nullptr;                // the search thread's stop request
  std::atomic<ULONG> cFilesSeen{0}, cDirsSeen{0};  // for the progress line
};

// ---- storage -------------------------------------------------------------------------
bool Reserve(VBUF* pb, size_t cbNeed) {
  if (cbNeed <= pb->cbAlloc) return true;
  size_t cbNew = pb->cbAlloc ? pb->cbAlloc * 2 : 4096;
  while (cbNew < cbNeed) cbNew *= 2;
  char* pchNew = (char*)SearchRealloc(pb->pch, cbNew, SALLOC_WALK);
  if (!pchNew) return false;
  pb->pch = pchNew;
  pb->cbAlloc = cbNew;
  return true;
}

void Fail(WALKCTX* pc, PCSZ pszText) {
  PCSZ pszNone = nullptr;
  pc->pszFail.compare_exchange_strong(pszNone, pszText);
  pc->fStop.store(true, std::memory_order_relaxed);
}

void* MapBlock(size_t cb);

PNODE* NewNode(WORKER* pw, PNODE* pParent, const char* pchName, size_t cchName) {
  size_t cb = (sizeof(PNODE) + cchName + 1 + 7) & ~(size_t)7;
  if (cb > pw->cbNodeLeft) {
    char* pBlock = (char*)MapBlock(CB_NODEBLOCK);
    if (!pBlock) return nullptr;
    *(void**)pBlock = pw->pNodeBlocks;
    pw->pNodeBlocks = pBlock;
    pw->pNodeFree = pBlock + 16;
    pw->cbNodeLeft = CB_NODEBLOCK - 16;
  }
  PNODE* pn = new (pw->pNodeFree) PNODE;
  pw->pNodeFree += cb;
  pw->cbNodeLeft -= cb;
  pn->pParent = pParent;
  pn->pFirstChild = pn->pNextSibling = nullptr;
  pn->pRecs = nullptr;
  pn->pChunk = nullptr;
  pn->cSlots = 0;
  pn->cchLevel = 0;
  pn->cRefs.store(0, std::memory_order_relaxed);
  pn->fd = -1;
  pn->fViaParent = false;
  pn->fCounted = false;
  pn->cchName = (USHORT)cchName;
  memcpy((char*)pn->Name(), pchName, cchName);
  ((char*)pn->Name())[cchName] = '\0';
  return pn;
}

// Record slots come from mapped chunks, so that their pages go back to the system
// once the records are in the file table (freed heap blocks may stay with the process).
void* MapBlock(size_t cb) {
  if (flSearchFailAlloc.load(std::memory_order_relaxed) & SALLOC_WALK) return nullptr;
  void* pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pv == MAP_FAILED) return nullptr;
  cSearchBlocks.fetch_add(1, std::memory_order_relaxed);
  return pv;
}

// Adds cbDelta (or takes it away) to the live bytes of the pages that [off, off + cb)
// of a shared chunk covers; pages left without live bytes are given back.
void CountPages(CHUNK* pChunk, size_t off, size_t cb, bool fAdd) {
  static const bool fPages = CB_PAGE % (size_t)sysconf(_SC_PAGESIZE) == 0;
  while (cb > 0) {
    size_t iPage = off / CB_PAGE, cbHere = std::min(cb, (iPage + 1) * CB_PAGE - off);
    if (fAdd) {
      pChunk->acbLive[iPage] += (uint32_t)cbHere;
    } else if ((pChunk->acbLive[iPage] -= (uint32_t)cbHere) == 0 && fPages &&
               iPage * CB_PAGE >= sizeof(CHUNK)) {  // the header's pages stay
      madvise((char*)pChunk + iPage * CB_PAGE, CB_PAGE, MADV_DONTNEED);
    }
    off += cbHere;
    cb -= cbHere;
  }
}

FileRecord* NewSlots(WORKER* pw, ULONG c, CHUNK** ppChunk) {
  size_t cb = (size_t)c * sizeof(FileRecord);
  if (cb > pw->cbChunkLeft) {
    size_t cbMap = cb + sizeof(CHUNK) > CB_CHUNK / 2 ? cb + sizeof(CHUNK) : CB_CHUNK;
    CHUNK* pChunk = (CHUNK*)MapBlock(cbMap);
    if (!pChunk) return nullptr;
    pChunk->pNext = pw->pChunks;
    pChunk->cbMap = cbMap;
    pChunk->cLive = 0;
    pw->pChunks = pChunk;
    if (cbMap != CB_CHUNK) {  // a block of its own
      pChunk->cLive = c;
      *ppChunk = pChunk;
      return (FileRecord*)(pChunk + 1);
    }
    pw->pChunkCur = pChunk;
    pw->pChunkFree = (char*)(pChunk + 1);
    pw->cbChunkLeft = cbMap - sizeof(CHUNK);
  }
  FileRecord* p = (FileRecord*)pw->pChunkFree;
  // Not pChunks: a block of its own may have been put in front of the list meanwhile.
  CHUNK* pChunk = pw->pChunkCur;
  CountPages(pChunk, (size_t)(pw->pChunkFree - (char*)pChunk), cb, true);
  pw->pChunkFree += cb;
  pw->cbChunkLeft -= cb;
  pChunk->cLive += c;
  *ppChunk = pChunk;
  return p;
}

// The slots of pn are in the file table now: their pages go back to the system as
// soon as nothing else lives in them, so that the slots and the table are never both
// held in full.
void ReleaseSlots(PNODE* pn) {
  CHUNK* pChunk = pn->pChunk;
  if (!pChunk) return;
  pn->pChunk = nullptr;
  pChunk->cLive -= pn->cSlots;
  if (pChunk->cbMap == CB_CHUNK) {
    CountPages(pChunk, (size_t)((char*)pn->pRecs - (char*)pChunk),
               (size_t)pn->cSlots * sizeof(FileRecord), false);
  } else if (pChunk->cLive == 0 && pChunk->cbMap > 2 * CB_PAGE) {
    // A block of its own: all but the header's page.
    size_t off = (sizeof(CHUNK) + CB_PAGE - 1) / CB_PAGE * CB_PAGE;
    madvise((char*)pChunk + off, pChunk->cbMap - off, MADV_DONTNEED);
  }
}

void FreeWorker(WORKER* pw) {
  SearchFree(pw->pDents);
  SearchFree(pw->names.pch);
  SearchFree(pw->cands.pch);
  SearchFree(pw->chain.pch);
  DayCacheFree(pw->pDays);
  pw->pDays = nullptr;
  while (pw->pNodeBlocks) {
    void* pNext = *(void**)pw->pNodeBlocks;
    munmap(pw->pNodeBlocks, CB_NODEBLOCK);
    cSearchBlocks.fetch_sub(1, std::memory_order_relaxed);
    pw->pNodeBlocks = pNext;
  }
  while (pw->pChunks) {
    CHUNK* pNext = pw->pChunks->pNext;
    munmap(pw->pChunks, pw->pChunks->cbMap);
    cSearchBlocks.fetch_sub(1, std::memory_order_relaxed);
    pw->pChunks = pNext;
  }
  pw->pDents = nullptr;
  pw->names = pw->cands = pw->chain = VBUF();
}

// ---- stop --------------------------------------------------------------------------
bool Stopped(WORKER* pw) {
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
  if (pfnSearchEntryHook) {
    ULONG cBefore = pw->pc->pRun->cEntries;
    pfnSearchEntryHook(cBefore + pw->pc->cEntriesShared.fetch_add(1) + 1);
  }
  return !Stopped(pw);
}

// ---- descriptors ---------------------------------------------------------------------
void CloseNodeFd(WALKCTX* pc, PNODE* pn) {
  if (pn->fd >= 0) close(pn->fd);
  pn->fd = -1;
  if (pn->fCounted) pc->cFdsKept.fetch_sub(1, std::memory_order_relaxed);
  pn->fCounted = false;
}

void Release(WALKCTX* pc, PNODE* pn) {
  if (pn->cRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) CloseNodeFd(pc, pn);
}

// The directory of pn (below the start) opened for lookups, from the start directory,
// many parts per call, never through a link or onto another mount. -errno when some
// part cannot be opened.
int OpenByParts(WORKER* pw, PNODE* pn) {
  WALKCTX* pc = pw->pc;
  cSearchOpensByParts.fetch_add(1, std::memory_order_relaxed);
  pw->chain.cb = 0;
  for (PNODE* p = pn; p->pParent; p = p->pParent) {
    if (!Reserve(&pw->chain, pw->chain.cb + sizeof(PNODE*))) {
      Fail(pc, "Error Allocating Memory ");
      return -ENOMEM;
    }
    memcpy(pw->chain.pch + pw->chain.cb, &p, sizeof(PNODE*));
    pw->chain.cb += sizeof(PNODE*);
  }
  char szParts[3072];
  int fd = pc->fdRoot;
  size_t i = pw->chain.cb / sizeof(PNODE*);
  while (i > 0) {
    size_t cch = 0;
    while (i > 0) {
      PNODE* p;
      memcpy(&p, pw->chain.pch + (i - 1) * sizeof(PNODE*), sizeof(PNODE*));
      if (cch > 0 && cch + 1 + p->cchName >= sizeof(szParts)) break;
      if (cch > 0) szParts[cch++] = '/';
      memcpy(szParts + cch, p->Name(), p->cchName);
      cch += p->cchName;
      i--;
    }
    szParts[cch] = '\0';
    struct open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = O_DIRSTEP;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    int fdNext = (int)syscall(SYS_openat2, fd, szParts, &how, sizeof(how));
    int err = errno;
    if (fd != pc->fdRoot) close(fd);
    if (fdNext < 0) return -err;
    fd = fdNext;
  }
  if (fd != pc->fdRoot) return fd;
  fd = openat(fd, ".", O_DIRSTEP);
  return fd < 0 ? -errno : fd;
}

// Opens the directory of a child node for reading: only a real directory, no link,
// no mount point (without triggering an automount). -errno when it is not to be
// walked; the parent's descriptor is not given back here.
int OpenChild(WORKER* pw, PNODE* pn) {
  PNODE* pp = pn->pParent;
  int fdParent = pn->fViaParent ? pp->fd : OpenByParts(pw, pp);
  if (fdParent < 0) return fdParent;
  int fd = -ENOTDIR;
  struct statx stx;
  if (statx(fdParent, pn->Name(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
    fd = -errno;
  } else if (S_ISDIR(stx.stx_mode) &&
             !((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
               (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT))) {
    fd = openat(fdParent, pn->Name(), O_DIRREAD);
    if (fd < 0) fd = -errno;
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
    Fail(pc, "Error Accessing Drive ");
    return false;
  }
  usleep(1000);
  return !Stopped(pw);
}

// ---- reading directories -------------------------------------------------------------
bool IsDots(const char* psz) {
  return psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0));
}

FILEID FileIdOf(const struct statx& stx) {
  return FILEID{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
}

bool AddCand(WORKER* pw, const char* pchName, size_t cch, const struct statx* pstx) {
  if (!Reserve(&pw->names, pw->names.cb + cch + 1) ||
      !Reserve(&pw->cands, pw->cands.cb + sizeof(CAND)))
    return false;
  CAND c{};
  c.offName = (uint32_t)pw->names.cb;
  c.cchName = (uint16_t)cch;
  if (pstx) {
    c.fKnown = 1;
    c.fDir = S_ISDIR(pstx->stx_mode);
    c.cb = pstx->stx_size;
    c.mtime = pstx->stx_mtime.tv_sec;
    c.fid = FileIdOf(*pstx);
  }
  memcpy(pw->names.pch + pw->names.cb, pchName, cch + 1);
  pw->names.cb += cch + 1;
  memcpy(pw->cands.pch + pw->cands.cb, &c, sizeof(c));
  pw->cands.cb += sizeof(CAND);
  return true;
}

// Reads the status of candidates iBegin..iEnd into their slots.
void StatRange(WORKER* pw, PNODE* pn, int fd, const char* pchNames, const CAND* pCands,
               ULONG iBegin, ULONG iEnd) {
  WALKCTX* pc = pw->pc;
  for (ULONG i = iBegin; i < iEnd; i++) {
    if (pc->fStop.load(std::memory_order_relaxed)) return;
    const CAND& c = pCands[i];
    const char* pszName = pchNames + c.offName;
    FileRecord* pRec = &pn->pRecs[i];
    uint64_t cb = c.cb;
    int64_t mtime = c.mtime;
    FILEID fid = c.fid;
    if (!c.fKnown) {
      struct statx stx;
      if (statx(fd, pszName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANT, &stx) != 0)
        continue;
      if (S_ISDIR(stx.stx_mode)) continue;  // became a directory meanwhile
      cb = stx.stx_size;
      mtime = stx.stx_mtime.tv_sec;
      fid = FileIdOf(stx);
    } else if (c.fDir) {
      continue;
    }
    PCSZ psz = StoreString(&pw->store, pszName, c.cchName);
    if (!psz) {
      Fail(pc, "Error Allocating Memory ");
      return;
    }
    pRec->cbFile = cb;
    pRec->fid = fid;
    StampTime(pw->pDays, mtime, &pRec->cdateCreated, &pRec->ctimeCreated);
    pRec->szName = psz;
    pw->cRecorded++;
  }
}

void DropTask(WORKER* pw, const TASK& t);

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
    Fail(pc, "Error Allocating Memory ");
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

// Reads one directory: its candidates, then its subdirectories as new tasks.
void ScanNode(WORKER* pw, PNODE* pn, std::vector<TASK>& tasks) {
  WALKCTX* pc = pw->pc;
  int fd;
  if (!pn->pParent) {
    fd = pn->fd;
  } else {
    // A directory that cannot be opened now for want of a descriptor is opened later,
    // never left out.
    fd = -EINTR;
    for (ULONG cWaits = 0; !Stopped(pw);) {
      fd = OpenChild(pw, pn);
      if (!WantsDescriptor(fd) || !WaitForDescriptor(pw, &cWaits)) break;
    }
    // The parent's descriptor is given back whatever came of it, also on a stop.
    if (pn->fViaParent) Release(pc, pn->pParent);
    if (fd == -ENOMEM) Fail(pc, "Error Allocating Memory ");
    if (fd < 0) return;  // not to be walked
    pn->fd = fd;
  }
  pn->cRefs.store(1, std::memory_order_relaxed);
  pw->cDirs++;

  pw->names.cb = 0;
  pw->cands.cb = 0;
  PNODE* pLast = nullptr;
  ULONG cChildren = 0;
  bool fOk = true;
  for (;;) {
    long cb = syscall(SYS_getdents64, fd, pw->pDents, CB_DENTS);
    if (cb == 0) break;
    if (cb < 0) {
      fOk = false;  // an unreadable directory yields nothing
      break;
    }
    for (long off = 0; off < cb && fOk;) {
      struct dirent64* d = (struct dirent64*)(pw->pDents + off);
      off += d->d_reclen;
      const char* pszName = d->d_name;
      size_t cch = strlen(pszName);
      // Names that cannot be named in the program's form are never returned.
      if (cch == 0 || cch >= CCHMAXNAME || memchr(pszName, '\\', cch)) continue;
      if (!EntrySeen(pw)) {
        fOk = false;
        break;
      }
      if (IsDots(pszName)) continue;
      struct statx stx;
      const struct statx* pstx = nullptr;
      bool fDir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        if (statx(fd, pszName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_WANT, &stx) != 0)
          continue;
        fDir = S_ISDIR(stx.stx_mode);
        if (fDir && (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
            (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
          continue;
        pstx = &stx;
      }
      if (fDir) {
        // Directories are never recorded; those with a leading period are not walked.
        if (pszName[0] == '.') continue;
        PNODE* pChild = NewNode(pw, pn, pszName, cch);
        if (!pChild) {
          Fail(pc, "Error Allocating Memory ");
          fOk = false;
          break;
        }
        if (pLast)
          pLast->pNextSibling = pChild;
        else
          pn->pFirstChild = pChild;
        pLast = pChild;
        cChildren++;
        continue;
      }
      if (!pc->fAllNames && !DosMatchName(pc->pszSpec, pszName)) continue;
      if (!AddCand(pw, pszName, cch, pstx)) {
        Fail(pc, "Error Allocating Memory ");
        fOk = false;
        break;
      }
    }
    if (!fOk) break;
  }
  if (!fOk) {
    pn->pFirstChild = nullptr;  // the children made so far are never walked
    Release(pc, pn);
    return;
  }

  ULONG cCands = (ULONG)(pw->cands.cb / sizeof(CAND));
  if (cCands > 0) {
    pn->pRecs = NewSlots(pw, cCands, &pn->pChunk);
    if (!pn->pRecs) {
      Fail(pc, "Error Allocating Memory ");
      Release(pc, pn);
      return;
    }
    pn->cSlots = cCands;
    for (ULONG i = 0; i < cCands; i++) pn->pRecs[i].szName = nullptr;
  }
  tasks.clear();
  try {
    tasks.reserve(cChildren + cCands / C_SLICE + 1);
  } catch (const std::bad_alloc&) {
    Fail(pc, "Error Allocating Memory ");
    Release(pc, pn);
    return;
  }
  if (cCands > 2 * C_SLICE) {
    // A huge directory: its status reads go to every thread in slices.
    LISTING* pList = (LISTING*)SearchRealloc(nullptr, sizeof(LISTING), SALLOC_WALK);
    if (!pList) {
      Fail(pc, "Error Allocating Memory ");
      Release(pc, pn);
      return;
    }
    new (pList) LISTING;
    pList->pNode = pn;
    pList->pchNames = pw->names.pch;
    pList->pCands = (CAND*)pw->cands.pch;
    pw->names = pw->cands = VBUF();
    ULONG cSlices = (cCands + C_SLICE - 1) / C_SLICE;
    pList->cSlicesLeft.store(cSlices, std::memory_order_relaxed);
    pn->cRefs.fetch_add((int)cSlices, std::memory_order_relaxed);
    for (ULONG i = 0; i < cSlices; i++)
      tasks.push_back(TASK{pn, pList, i * C_SLICE, std::min(cCands, (i + 1) * C_SLICE)});
  } else if (cCands > 0) {
    StatRange(pw, pn, fd, pw->names.pch, (const CAND*)pw->cands.pch, 0, cCands);
  }

  if (cChildren > 0) {
    // The descriptor stays open for the children while the budget allows; the
    // start directory's is open anyway.
    bool fShare = true;
    if (pn->pParent) {
      fShare = pc->cFdsKept.fetch_add(1, std::memory_order_relaxed) <
               pc->cFdsBudget.load(std::memory_order_relaxed);
      if (fShare)
        pn->fCounted = true;
      else
        pc->cFdsKept.fetch_sub(1, std::memory_order_relaxed);
    }
    if (fShare) pn->cRefs.fetch_add((int)cChildren, std::memory_order_relaxed);
    // Pushed last first, so that the first subdirectory is read next.
    size_t iFirst = tasks.size();
    for (PNODE* p = pn->pFirstChild; p; p = p->pNextSibling) {
      p->fViaParent = fShare;
      tasks.push_back(TASK{p, nullptr, 0, 0});
    }
    std::reverse(tasks.begin() + (long)iFirst, tasks.end());
    // The slices go on top: they hold the listing and the descriptor, so they are
    // done before the walk goes deeper.
    std::rotate(tasks.begin(), tasks.begin() + (long)iFirst, tasks.end());
  }
  Release(pc, pn);
  PushTasks(pw, tasks.data(), tasks.size());
  NoteProgress(pw);
}

void RunSlice(WORKER* pw, const TASK& t) {
  WALKCTX* pc = pw->pc;
  LISTING* pList = t.pList;
  StatRange(pw, t.pNode, t.pNode->fd, pList->pchNames, pList->pCands, t.iBegin, t.iEnd);
  if (pList->cSlicesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    SearchFree(pList->pchNames);
    SearchFree(pList->pCands);
    pList->~LISTING();
    SearchFree(pList);
  }
  Release(pc, t.pNode);
}

// A task thrown away on a stop: what it holds is given back.
void DropTask(WORKER* pw, const TASK& t) {
  if (t.pList) return RunSlice(pw, t);  // stops at once, releases the listing
  if (t.pNode->fViaParent) Release(pw->pc, t.pNode->pParent);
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
    if (Stopped(pw))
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

// ---- the final pass --------------------------------------------------------------------
bool Append(VBUF* pb, const char* pch, size_t cch) {
  if (!Reserve(pb, pb->cb + cch + 1)) return false;
  memcpy(pb->pch + pb->cb, pch, cch);
  pb->cb += cch;
  pb->pch[pb->cb] = '\0';
  return true;
}

// Copies the records into the file table depth first, forming each directory's path
// once. pLevel holds the start's level path. False when out of memory, or on a stop
// (then pRun->fStopped is set).
bool CopyRecords(SEARCHRUN* pRun, PNODE* pRoot, VBUF* pLevel) {
  FileRecord* pOut = pRun->pTable + cFiles;
  PNODE* pn = pRoot;
  pn->cchLevel = (ULONG)pLevel->cb;
  ULONG cNodes = 0;
  while (pn) {
    if ((++cNodes & 1023) == 0 && DosStopRequested()) {
      pRun->fStopped = TRUE;
      return false;
    }
    ULONG cDone = 0;
    PCSZ pszDirPath = nullptr;
    for (ULONG i = 0; i < pn->cSlots; i++) {
      const FileRecord* pRec = &pn->pRecs[i];
      if (!pRec->szName) continue;
      if (!pszDirPath) {
        bool fRoot = pn->cchLevel == 3;
        pLevel->cb = pn->cchLevel;
        if (!fRoot && !Append(pLevel, "\\", 1)) return false;
        pszDirPath = StoreString(pRun->pStore, pLevel->pch, pLevel->cb);
        if (!pszDirPath) return false;
      }
      *pOut = *pRec;
      pOut->szPath = pszDirPath;
      pOut++;
      cDone++;
    }
    cFiles += cDone;
    ReleaseSlots(pn);
    // Next: the first child, else the next sibling of this node or of an ancestor.
    PNODE* pNext = pn->pFirstChild;
    if (!pNext) {
      while (pn && pn != pRoot && !pn->pNextSibling) pn = pn->pParent;
      pNext = pn && pn != pRoot ? pn->pNextSibling : nullptr;
    }
    if (pNext) {
      pLevel->cb = pNext->pParent->cchLevel;
      if (pLevel->cb != 3 && !Append(pLevel, "\\", 1)) return false;
      if (!Append(pLevel, pNext->Name(), pNext->cchName)) return false;
      pNext->cchLevel = (ULONG)pLevel->cb;
    }
    pn = pNext;
  }
  return true;
}

bool SpecMatchesAll(const char* pszSpec) {
  return strcmp(pszSpec, "*.*") == 0 || strcmp(pszSpec, "*") == 0;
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

}  // namespace

void WalkDirectoryParallel(const char* pszDir, const char* pszSpec, ULONG cThreads) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || pRun->pszFail || pRun->fStopped) return;
  // A start directory that cannot be entered is walked as an empty one.
  if (DosSetCurrentDir(pszDir) != 0) return;
  ULONG ulDrive = 0;
  DosQueryCurrentDisk(&ulDrive, nullptr);

  WALKCTX ctx;
  ctx.pRun = pRun;
  ctx.pszSpec = pszSpec;
  ctx.fAllNames = SpecMatchesAll(pszSpec);
  // Room for the file services (the drives' current directories, a search) and the
  // walk's own two of the start, then the threads' and the kept ones.
  long cFree = FreeDescriptors() - 8;
  cThreads = std::clamp<ULONG>(cThreads, 1, 16);
  if ((long)cThreads * 8 > cFree) cThreads = (ULONG)std::max<long>(1, cFree / 8);
  ctx.cFdsBudget = std::clamp<long>((cFree - 4 * (long)cThreads) / 2, 0, 4096);
  ctx.pStopToken = DosStopToken();
  std::vector<WORKER> workers;
  try {
    workers.resize(cThreads);
  } catch (const std::bad_alloc&) {
    pRun->pszFail = "Error Allocating Memory ";
    return;
  }
  VBUF level;
  bool fOk = true;
  for (WORKER& w : workers) {
    w.pc = &ctx;
    w.pDents = (char*)SearchRealloc(nullptr, CB_DENTS, SALLOC_WALK);
    if (!w.pDents) fOk = false;
    w.pDays = DayCacheCreate();
  }
  // The level path of the start, as the file services report its directory.
  std::string strRest;
  if (fOk) {
    ULONG cb = 0;
    APIRET rc = DosQueryCurrentDir(ulDrive, nullptr, &cb);
    if (rc == ERANGE && Reserve(&level, cb + 4)) {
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
  if (!fOk) Fail(&ctx, "Error Allocating Memory ");

  PNODE* pRoot = nullptr;
  if (fOk && level.cb > 0) {
    pRoot = NewNode(&workers[0], nullptr, "", 0);
    if (!pRoot) Fail(&ctx, "Error Allocating Memory ");
  }
  if (pRoot) {
    try {
      ctx.fdRoot = DosOpenDriveDir(ulDrive, strRest, O_PATH);
      pRoot->fd = ctx.fdRoot >= 0 ? DosOpenDriveDir(ulDrive, strRest, O_RDONLY) : ctx.fdRoot;
    } catch (const std::bad_alloc&) {
      pRoot->fd = -ENOMEM;
    }
    // The start that was just entered cannot be opened: for want of descriptors or
    // memory that is a failure, not an empty walk.
    if (WantsDescriptor(pRoot->fd)) Fail(&ctx, "Error Accessing Drive ");
    if (pRoot->fd == -ENOMEM) Fail(&ctx, "Error Allocating Memory ");
    if (pRoot->fd >= 0) {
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
      for (std::thread& th : threads) th.join();
    } else {
      pRoot->fd = -1;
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
      Fail(&ctx, "Error   Reallocating Memory ");
    } else if (cFiles + cRecorded > pRun->cAlloc) {
      ULONG cNew = (ULONG)(cFiles + cRecorded);
      FileRecord* pNew =
          (FileRecord*)SearchRealloc(pRun->pTable, (size_t)cNew * sizeof(FileRecord), SALLOC_GROW);
      if (!pNew) {
        Fail(&ctx, "Error   Reallocating Memory ");
      } else {
        pRun->pTable = pNew;
        pRun->cAlloc = cNew;
      }
    }
    if (!ctx.pszFail.load()) {
      for (WORKER& w : workers) StoreAdopt(pRun->pStore, &w.store);
      if (!CopyRecords(pRun, pRoot, &level) && !pRun->fStopped)
        Fail(&ctx, "Error Allocating Memory ");
    }
  }
  if (ctx.pszFail.load() && !pRun->pszFail) pRun->pszFail = ctx.pszFail.load();
  if (pRoot && pRoot->fd >= 0) close(pRoot->fd);  // a stop before it was read
  // Names of a run that ends here go with the run's store all the same.
  for (WORKER& w : workers) {
    StoreAdopt(pRun->pStore, &w.store);
    FreeWorker(&w);
  }
  if (ctx.fdRoot >= 0) close(ctx.fdRoot);
  SearchFree(level.pch);
}

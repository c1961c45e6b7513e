// Reading listed files for the comparison of their bytes (content_read.h).
#include "platform/dos/content_read.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/dos/dir_entries.h"
#include "platform/dos/dirfd.h"

namespace {

// The folders of the last few files; a name group's members lie in many folders, and
// the next group's often in the same ones.
constexpr size_t kHeld = 16;

struct Held {
  std::string path;  // program form, as the record has it
  int fd = -1;
  unsigned long long used = 0;
};

}  // namespace

struct _CONTENTDIRS {
  Held held[kHeld];
  unsigned long long tick = 0;
  int fdRoot[27];
};

CONTENTDIRS* DosContentDirsCreate(void) {
  CONTENTDIRS* p = new (std::nothrow) CONTENTDIRS;
  if (p) std::fill(std::begin(p->fdRoot), std::end(p->fdRoot), -1);
  return p;
}

void DosContentDirsFree(CONTENTDIRS* pDirs) {
  if (!pDirs) return;
  for (Held& h : pDirs->held)
    if (h.fd >= 0) close(h.fd);
  for (int fd : pDirs->fdRoot)
    if (fd >= 0) close(fd);
  delete pDirs;
}

namespace {

void CloseHeld(CONTENTDIRS* p) {
  for (Held& h : p->held) {
    if (h.fd >= 0) close(h.fd);
    h.fd = -1;
    h.path.clear();
  }
  for (int& fd : p->fdRoot) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Closes the held folders but the one in use, and the drives' roots.
void CloseHeldBut(CONTENTDIRS* p, int fdKeep) {
  for (Held& h : p->held) {
    if (h.fd < 0 || h.fd == fdKeep) continue;
    close(h.fd);
    h.fd = -1;
    h.path.clear();
  }
  for (int& fd : p->fdRoot) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Opens the folder szPath names below its drive's root, never through a link and never
// onto another mount; past PATH_MAX part by part from "/". -errno when it cannot be.
int OpenFolder(CONTENTDIRS* p, PCSZ szPath, PCSZ szName) {
  ULONG ulDrive = DosDriveOfPath(szPath);
  if (ulDrive < 1 || ulDrive > 26 || szPath[2] != '\\') return -ENODEV;
  int& fdRoot = p->fdRoot[ulDrive];
  if (fdRoot < 0) fdRoot = DosOpenDriveDir(ulDrive, std::string(), O_PATH);
  if (fdRoot < 0) {
    int rc = fdRoot;
    fdRoot = -1;
    return rc;
  }
  std::string rest(szPath + 3);
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (rest.empty()) {
    int fd = openat(fdRoot, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  std::replace(rest.begin(), rest.end(), '\\', '/');
  int fd = DirOpenBeneath(fdRoot, rest.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd != -ENAMETOOLONG) return fd;
  std::string strName;
  return DosOpenParentNoFollow((std::string(szPath) + szName).c_str(), strName);
}

// The held descriptor of szPath's folder, opened now if it is not held.
int Folder(CONTENTDIRS* p, PCSZ szPath, PCSZ szName) {
  Held* pOldest = &p->held[0];
  for (Held& h : p->held) {
    if (h.fd >= 0 && h.path == szPath) {
      h.used = ++p->tick;
      return h.fd;
    }
    if (h.used < pOldest->used) pOldest = &h;
  }
  int fd = OpenFolder(p, szPath, szName);
  if (fd == -EMFILE || fd == -ENFILE) {
    CloseHeld(p);  // this thread's own go first
    pOldest = &p->held[0];
    fd = OpenFolder(p, szPath, szName);
  }
  if (fd < 0) return fd;
  if (pOldest->fd >= 0) close(pOldest->fd);
  pOldest->fd = fd;
  pOldest->path = szPath;
  pOldest->used = ++p->tick;
  return fd;
}

CONTENTSTAMP StampOf(const struct stat& st) {
  CONTENTSTAMP s;
  s.cbFile = (uint64_t)st.st_size;
  s.fid = FILEID{st.st_ino, (uint32_t)st.st_dev, 0};
  s.mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

bool SameStamp(const CONTENTSTAMP& a, const CONTENTSTAMP& b) {
  return a.cbFile == b.cbFile && a.fid.ulDev == b.fid.ulDev && a.fid.ullIno == b.fid.ullIno &&
         a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs;
}

// How many pages of [off, off + cb) are in the page cache (cb 0: to the end); -1 when
// the kernel does not say.
long long CachedPages(int fd, uint64_t off, uint64_t cb) {
  struct {
    uint64_t off, len;
  } range = {off, cb};
  struct {
    uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
  } cs;
  const long kCachestat = 451;  // one number on every architecture
  if (syscall(kCachestat, fd, &range, &cs, 0) == 0) return (long long)cs.nr_cache;
  return -1;
}

}  // namespace

APIRET DosContentStat(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, ULONG* pulType,
                      CONTENTSTAMP* pStamp) {
  int fdDir = Folder(pDirs, szPath, szName);
  if (fdDir < 0) return (APIRET)-fdDir;
  struct stat st;
  if (fstatat(fdDir, szName, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return (APIRET)errno;
  *pulType = S_ISREG(st.st_mode) ? CONTENT_TYPE_FILE : CONTENT_TYPE_OTHER;
  *pStamp = StampOf(st);
  return 0;
}

// The entry is first opened as a handle that reads nothing (O_PATH: no driver is
// asked, no FIFO waits), checked, and only then opened for reading through that very
// handle, so the file read is the one checked even when the name changes meanwhile.
APIRET DosContentOpen(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, const FILEID* pfid,
                      CONTENTFILE* pFile) {
  pFile->fd = -1;
  int fdDir = Folder(pDirs, szPath, szName);
  if (fdDir < 0) return (APIRET)-fdDir;
  int fdPath = openat(fdDir, szName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fdPath < 0 && (errno == EMFILE || errno == ENFILE)) {
    CloseHeldBut(pDirs, fdDir);  // this thread's folders give way to the file
    fdPath = openat(fdDir, szName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fdPath < 0) return (APIRET)errno;
  struct stat st;
  APIRET rc = 0;
  if (fstat(fdPath, &st) != 0)
    rc = (APIRET)errno;
  else if (S_ISLNK(st.st_mode))
    rc = ELOOP;
  else if (!S_ISREG(st.st_mode))
    rc = ENOEXEC;
  else if (pfid && (st.st_dev != pfid->ulDev || st.st_ino != pfid->ullIno))
    rc = ENOENT;
  int fd = -1;
  if (!rc) {
    char szSelf[40];
    snprintf(szSelf, sizeof szSelf, "/proc/self/fd/%d", fdPath);
    const int fl = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd = open(szSelf, fl | O_NOATIME);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      CloseHeldBut(pDirs, fdDir);
      fd = open(szSelf, fl | O_NOATIME);
    }
    if (fd < 0 && errno == EPERM) fd = open(szSelf, fl);  // not the owner: atime as it comes
    // Without /proc the name is opened once more and checked again below.
    if (fd < 0 && errno == ENOENT) fd = openat(fdDir, szName, fl | O_NOFOLLOW);
    if (fd < 0) rc = (APIRET)errno;
  }
  close(fdPath);
  if (rc) return rc;
  struct stat stOpen;
  if (fstat(fd, &stOpen) != 0 || !S_ISREG(stOpen.st_mode) || stOpen.st_dev != st.st_dev ||
      stOpen.st_ino != st.st_ino) {
    close(fd);
    return ENOENT;
  }
  pFile->fd = fd;
  pFile->stamp = StampOf(stOpen);
  // A file none of whose pages were cached is read ahead in large steps and dropped
  // behind the reading; of one that was partly cached only the pieces that were not
  // are dropped, read without read-ahead so that no page comes in unasked.
  long long cCached = CachedPages(fd, 0, 0);
  pFile->fDropAll = cCached <= 0;
  posix_fadvise(fd, 0, 0, pFile->fDropAll ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
  return 0;
}

APIRET DosContentRead(CONTENTFILE* pFile, uint64_t off, void* pv, size_t cb, size_t* pcbRead) {
  bool fDrop = pFile->fDropAll || CachedPages(pFile->fd, off, cb) == 0;
  size_t done = 0;
  while (done < cb) {
    ssize_t n = pread(pFile->fd, (char*)pv + done, cb - done, (off_t)(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return (APIRET)errno;
    if (n == 0) break;
    done += (size_t)n;
  }
  *pcbRead = done;
  if (fDrop && done) posix_fadvise(pFile->fd, (off_t)off, (off_t)done, POSIX_FADV_DONTNEED);
  return 0;
}

uint64_t DosContentNextData(CONTENTFILE* pFile, uint64_t off, uint64_t cbEnd) {
  off_t next = lseek(pFile->fd, (off_t)off, SEEK_DATA);
  if (next >= 0) return std::min<uint64_t>((uint64_t)next, cbEnd);
  return errno == ENXIO ? cbEnd : off;
}

APIRET DosContentUnchanged(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, CONTENTFILE* pFile) {
  struct stat st;
  if (fstat(pFile->fd, &st) != 0) return (APIRET)errno;
  if (!SameStamp(StampOf(st), pFile->stamp)) return ESTALE;
  int fdDir = Folder(pDirs, szPath, szName);
  if (fdDir < 0) return (APIRET)-fdDir;
  if (fstatat(fdDir, szName, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return ESTALE;
  return st.st_dev == pFile->stamp.fid.ulDev && st.st_ino == pFile->stamp.fid.ullIno ? 0 : ESTALE;
}

void DosContentClose(CONTENTFILE* pFile) {
  if (pFile->fd < 0) return;
  // What read-ahead brought past the last read goes too.
  if (pFile->fDropAll) posix_fadvise(pFile->fd, 0, 0, POSIX_FADV_DONTNEED);
  close(pFile->fd);
  pFile->fd = -1;
}

uint64_t DosContentPhysical(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName) {
  CONTENTFILE f;
  if (DosContentOpen(pDirs, szPath, szName, nullptr, &f) != 0) return UINT64_MAX;
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto* pfm = reinterpret_cast<struct fiemap*>(buf);
  pfm->fm_start = 0;
  pfm->fm_length = FIEMAP_MAX_OFFSET;
  pfm->fm_extent_count = 1;
  uint64_t phys = UINT64_MAX;
  if (ioctl(f.fd, FS_IOC_FIEMAP, pfm) == 0 && pfm->fm_mapped_extents == 1)
    phys = pfm->fm_extents[0].fe_physical;
  close(f.fd);  // nothing was read: nothing to drop
  return phys;
}

namespace {

// "1" in the device's queue/rotational, or its disk's for a partition.
bool ReadRotational(unsigned maj, unsigned min) {
  char sz[64];
  snprintf(sz, sizeof sz, "/sys/dev/block/%u:%u", maj, min);
  char* real = realpath(sz, nullptr);
  if (!real) return false;
  std::string dev = real;
  free(real);
  for (const std::string& dir : {dev, dev.substr(0, dev.rfind('/'))}) {
    FILE* f = fopen((dir + "/queue/rotational").c_str(), "re");
    if (!f) continue;
    int c = fgetc(f);
    fclose(f);
    return c == '1';
  }
  return false;
}

}  // namespace

BOOL DosContentRotational(const FILEID* pfid) {
  static std::mutex mtx;
  static std::map<uint64_t, bool> known;
  std::lock_guard<std::mutex> lock(mtx);
  auto it = known.find(pfid->ulDev);
  if (it != known.end()) return it->second;
  bool f = ReadRotational(major(pfid->ulDev), minor(pfid->ulDev));
  known[pfid->ulDev] = f;
  return f;
}

ULONG DosContentMaxFiles(void) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024;
  return (ULONG)std::min<rlim_t>(rl.rlim_cur, 1u << 20);
}

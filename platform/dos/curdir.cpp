// Current directories: one per drive, kept as text (what DosQueryCurrentDir returns)
// and as an O_PATH descriptor of that directory, so that moving one level down or up
// costs one openat whatever the depth, and paths longer than PATH_MAX work. The
// process's real working directory is never changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/drive_store.h"

namespace {

DirId IdOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return DirId{};
  return DirId{st.st_dev, st.st_ino};
}

// How an open changes a drive's vTail: the first cKeep stay, vAdd follow them.
struct TailEdit {
  size_t cKeep = 0;
  std::vector<DirId> vAdd;
  void ApplyTo(std::vector<DirId>& v) const {
    v.resize(cKeep);
    v.insert(v.end(), vAdd.begin(), vAdd.end());
  }
};

const int O_DIRPATH = O_PATH | O_DIRECTORY | O_CLOEXEC;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Enters one part below fd like cd does (a symbolic link is followed). Tracks
// whether the part was a real directory. Returns the new descriptor or -errno.
int EnterPart(int fd, const std::string& strName, size_t& cRealTail, TailEdit& tail) {
  int nfd = openat(fd, strName.c_str(), O_DIRPATH | O_NOFOLLOW);
  if (nfd >= 0) {
    cRealTail++;
    tail.vAdd.push_back(IdOf(nfd));
    return nfd;
  }
  if (errno != ENOTDIR && errno != ELOOP) return -errno;
  nfd = openat(fd, strName.c_str(), O_DIRPATH);
  if (nfd < 0) return -errno;
  cRealTail = 0;
  tail.cKeep = 0;
  tail.vAdd.assign(1, IdOf(nfd));
  return nfd;
}

// Enters every part of strParts (from position pos on) below fdBase, which stays open.
int EnterParts(int fdBase, const std::string& strParts, size_t pos, size_t& cRealTail,
               TailEdit& tail) {
  int fd = fdBase;
  while (pos < strParts.size()) {
    size_t end = strParts.find('\\', pos);
    if (end == std::string::npos) end = strParts.size();
    int nfd = EnterPart(fd, strParts.substr(pos, end - pos), cRealTail, tail);
    if (fd != fdBase) close(fd);
    if (nfd < 0) return nfd;
    fd = nfd;
    pos = end + 1;
  }
  if (fd == fdBase) {
    fd = openat(fdBase, ".", O_DIRPATH);
    if (fd < 0) return -errno;
  }
  return fd;
}

int OpenMountPoint(const DriveEntry& de) {
  int fd = open(de.mountPoint.c_str(), O_DIRPATH);
  return fd < 0 ? -errno : fd;
}

// Opens strDir of a drive from its mount point, part by part.
int OpenFromRoot(const DriveEntry& de, const std::string& strDir, size_t& cRealTail,
                 TailEdit& tail) {
  int fdRoot = OpenMountPoint(de);
  if (fdRoot < 0) return fdRoot;
  cRealTail = 0;
  tail.cKeep = 0;
  tail.vAdd.assign(1, IdOf(fdRoot));
  int fd = EnterParts(fdRoot, strDir, 0, cRealTail, tail);
  close(fdRoot);
  return fd;
}

// Makes sure the drive's descriptor is open.
APIRET EnsureFd(const DriveEntry& de, CurrentDir& ds) {
  if (ds.fd >= 0) return 0;
  size_t cRealTail = 0;
  TailEdit tail;
  int fd = OpenFromRoot(de, ds.strDir, cRealTail, tail);
  if (fd < 0) return -fd;
  ds.fd = fd;
  ds.cRealTail = cRealTail;
  tail.ApplyTo(ds.vTail);
  return 0;
}

size_t CountParts(const std::string& s, size_t pos) {
  if (pos >= s.size()) return 0;
  return 1 + std::count(s.begin() + pos, s.end(), '\\');
}

// Length of the common leading parts of a and b (at a part boundary).
size_t CommonParts(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  size_t m = std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin();
  auto boundary = [](const std::string& s, size_t i) { return i == s.size() || s[i] == '\\'; };
  if (boundary(a, m) && boundary(b, m)) return m;
  size_t pos = m == 0 ? std::string::npos : a.rfind('\\', m - 1);
  return pos == std::string::npos ? 0 : pos;
}

// Opens strNew on a drive whose descriptor shows ds.strDir: up through ".." as far as
// the parts were entered as real directories and every step up arrives at the
// directory entered on the way down (not so when one was moved), then down;
// otherwise from the root.
// fEntered: false when the result was reached only by going up, through
// directories that were entered on the way down.
int OpenNear(const DriveEntry& de, const CurrentDir& ds, const std::string& strNew,
             size_t& cRealTail, bool& fEntered, TailEdit& tail) {
  fEntered = true;
  if (ds.fd >= 0 && ds.vTail.size() == ds.cRealTail + 1) {
    size_t k = CommonParts(ds.strDir, strNew);
    size_t cUp = CountParts(ds.strDir, k == 0 ? 0 : k + 1);
    if (cUp <= ds.cRealTail) {
      int fd = ds.fd;
      bool fOk = true;
      for (size_t i = 0; i < cUp && fOk; i++) {
        int nfd = openat(fd, "..", O_DIRPATH);
        if (fd != ds.fd) close(fd);
        fd = nfd;
        fOk = nfd >= 0 && IdOf(nfd) == ds.vTail[ds.cRealTail - 1 - i];
      }
      if (fOk) {
        cRealTail = ds.cRealTail - cUp;
        tail.cKeep = cRealTail + 1;
        tail.vAdd.clear();
        fEntered = (k == 0 ? 0 : k + 1) < strNew.size();
        int nfd = EnterParts(fd, strNew, k == 0 ? 0 : k + 1, cRealTail, tail);
        if (fd != ds.fd) close(fd);
        return nfd;
      }
      if (fd >= 0 && fd != ds.fd) close(fd);
    }
  }
  return OpenFromRoot(de, strNew, cRealTail, tail);
}

}  // namespace

int DosOpenDriveDir(ULONG ulDrive, const std::string& strRest, int oflags) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  const DriveEntry* de = DriveFindLocked(ulDrive);
  if (!de) return -ENODEV;
  CurrentDir& ds = s.dirs[ulDrive];
  int fdDir;
  if (ds.fd >= 0 && strRest == ds.strDir) {
    fdDir = ds.fd;
  } else {
    size_t cRealTail = 0;
    bool fEntered;
    TailEdit tail;
    fdDir = OpenNear(*de, ds, strRest, cRealTail, fEntered, tail);
    if (fdDir < 0) return fdDir;
  }
  int fd = openat(fdDir, ".", oflags | O_DIRECTORY | O_CLOEXEC);
  int err = errno;
  if (fdDir != ds.fd) close(fdDir);
  return fd < 0 ? -err : fd;
}

APIRET DosQueryCurrentDir(ULONG ulDrive, PSZ pszBuf, PULONG pcbBuf) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  DriveLoadLocked();
  if (!pcbBuf) return EINVAL;
  if (ulDrive == 0) ulDrive = s.ulCurrent;
  const DriveEntry* de = DriveFindLocked(ulDrive);
  if (!de) return ENODEV;
  CurrentDir& ds = s.dirs[ulDrive];
  if (APIRET rc = EnsureFd(*de, ds)) return rc;
  // A directory removed while it was current can no longer be reached.
  struct stat st;
  if (fstat(ds.fd, &st) != 0) return errno;
  if (st.st_nlink == 0) return ENOENT;
  ULONG cbNeed = static_cast<ULONG>(ds.strDir.size() + 1);
  if (*pcbBuf < cbNeed || !pszBuf) {
    *pcbBuf = cbNeed;
    return ERANGE;
  }
  memcpy(pszBuf, ds.strDir.c_str(), cbNeed);
  return 0;
}

// Enters pszDir as DosSetCurrentDir does; only with fCommit does it become current.
static APIRET EnterDir(PCSZ pszDir, bool fCommit) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  ULONG ulDrive;
  std::string strNew;
  if (!pszDir) return EINVAL;
  if (!DriveParseLocked(pszDir, ulDrive, strNew)) return ENODEV;
  const DriveEntry* de = DriveFindLocked(ulDrive);
  CurrentDir& ds = s.dirs[ulDrive];

  if (ds.fd >= 0 && strNew == ds.strDir) {
    struct stat st;
    if (fstat(ds.fd, &st) != 0) return errno;
    return st.st_nlink == 0 ? ENOENT : 0;
  }
  size_t cRealTail = 0;
  bool fEntered;
  TailEdit tail;
  int fd = OpenNear(*de, ds, strNew, cRealTail, fEntered, tail);
  if (fd < 0) return -fd;
  // Entering needs search permission; looking up "." below it checks exactly that.
  // A directory reached by going back up was searched on the way down.
  if (fEntered) {
    int fdCheck = openat(fd, ".", O_DIRPATH);
    if (fdCheck < 0) {
      int err = errno;
      close(fd);
      return err;
    }
    close(fdCheck);
  }
  if (!fCommit) {
    close(fd);
    return 0;
  }
  CloseFd(ds.fd);
  ds.fd = fd;
  ds.cRealTail = cRealTail;
  tail.ApplyTo(ds.vTail);
  ds.strDir = std::move(strNew);
  return 0;
}

APIRET DosSetCurrentDir(PCSZ pszDir) {
  return EnterDir(pszDir, true);
}

APIRET DosCheckCurrentDir(PCSZ pszDir) {
  return EnterDir(pszDir, false);
}

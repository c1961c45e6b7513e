// The drive table, the current drive with one current directory per drive, and the
// mapping between the program's path form and native paths.
//
// The current directories are kept as text (what DosQueryCurrentDir returns) and,
// per drive, as an O_PATH descriptor of that directory, so that moving one level
// down or up costs one openat whatever the depth, and paths longer than PATH_MAX
// work. The process's real working directory is never changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace {

const ULONG DRIVE_C = 3, DRIVE_Z = 26;

struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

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

struct DriveState {
  std::string strDir;  // without leading backslash, '\' between parts, "" at the root
  int fd = -1;         // O_PATH descriptor of strDir, -1 until first needed
  // How many trailing parts of strDir were entered as real directories (not through
  // a symbolic link): up to that many levels, ".." of the descriptor is the parent
  // in the text, as long as nothing was moved.
  size_t cRealTail = 0;
  // The identities of those directories, cRealTail + 1 of them, the last one strDir's:
  // a step up through ".." is taken only when it arrives where the text says.
  std::vector<DirId> vTail;
};

struct State {
  std::mutex mtx;
  bool fLoaded = false;
  std::vector<DriveEntry> drives;
  ULONG ulCurrent = DRIVE_C;
  DriveState dirs[27];
};

State& S() {
  static State* p = new State;  // never destroyed: other threads may still use it
  return *p;
}

// ---- mount table ------------------------------------------------------------------

std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char* p = s.c_str() + i + 1;
      if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
        out += static_cast<char>((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool IsRealKind(const std::string& strType, const std::string& strSource) {
  static const char* const apszNever[] = {"proc",
                                          "sysfs",
                                          "devtmpfs",
                                          "devpts",
                                          "tmpfs",
                                          "ramfs",
                                          "cgroup",
                                          "cgroup2",
                                          "securityfs",
                                          "debugfs",
                                          "tracefs",
                                          "pstore",
                                          "bpf",
                                          "configfs",
                                          "fusectl",
                                          "mqueue",
                                          "hugetlbfs",
                                          "autofs",
                                          "binfmt_misc",
                                          "efivarfs",
                                          "nsfs",
                                          "squashfs",
                                          "overlay",
                                          "rpc_pipefs",
                                          "nfsd",
                                          "selinuxfs",
                                          "rootfs",
                                          "devfs",
                                          "usbfs",
                                          "cpuset",
                                          "fuse.gvfsd-fuse",
                                          "fuse.portal",
                                          "fuse.xdg-document-portal",
                                          "fuse.doc",
                                          "fuse.lxcfs",
                                          "fuse.snapfuse",
                                          "fuse.kio-fuse",
                                          "zram"};
  for (const char* psz : apszNever)
    if (strType == psz) return false;
  static const char* const apszNetwork[] = {"nfs", "nfs4", "cifs", "smb3"};
  for (const char* psz : apszNetwork)
    if (strType == psz) return true;
  if (strType.rfind("fuse.", 0) == 0) return true;
  return strSource.rfind("/dev/", 0) == 0;
}

struct MountLine {
  unsigned uMajor = 0, uMinor = 0;
  std::string strRoot, strMountPoint, strType, strSource;
};

bool ParseLine(const std::string& line, MountLine& ml) {
  std::istringstream in(line);
  std::string strId, strParent, strDev, strOpts, strField;
  if (!(in >> strId >> strParent >> strDev >> ml.strRoot >> ml.strMountPoint >> strOpts))
    return false;
  while (in >> strField && strField != "-") {
  }
  if (strField != "-") return false;
  if (!(in >> ml.strType >> ml.strSource)) return false;
  if (sscanf(strDev.c_str(), "%u:%u", &ml.uMajor, &ml.uMinor) != 2) return false;
  ml.strRoot = Unescape(ml.strRoot);
  ml.strMountPoint = Unescape(ml.strMountPoint);
  ml.strType = Unescape(ml.strType);
  ml.strSource = Unescape(ml.strSource);
  return true;
}

DriveEntry MakeEntry(const MountLine& ml) {
  DriveEntry de;
  de.mountPoint = ml.strMountPoint;
  de.fsType = ml.strType;
  de.source = ml.strSource;
  de.devMajor = ml.uMajor;
  de.devMinor = ml.uMinor;
  return de;
}

// fDirsOnly: leave out mount points that are not directories (single files
// bind-mounted into containers); the parser tests work on text alone.
std::vector<DriveEntry> BuildTable(const std::string& text, bool fDirsOnly) {
  std::vector<MountLine> all;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MountLine ml;
    if (!ParseLine(line, ml) || ml.strMountPoint.empty() || ml.strMountPoint[0] != '/') continue;
    // Later lines mount over earlier ones at the same point: the last one is seen.
    auto same = std::find_if(all.begin(), all.end(), [&](const MountLine& o) {
      return o.strMountPoint == ml.strMountPoint;
    });
    if (same != all.end())
      *same = ml;
    else
      all.push_back(ml);
  }
  MountLine mlRoot;
  bool fRoot = false;
  std::vector<MountLine> lines;
  for (const MountLine& ml : all) {
    if (ml.strMountPoint == "/") {
      mlRoot = ml;
      fRoot = true;
      continue;
    }
    if (!IsRealKind(ml.strType, ml.strSource)) continue;
    if (fDirsOnly) {
      struct stat st;
      if (stat(ml.strMountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    }
    lines.push_back(ml);
  }
  std::vector<DriveEntry> table;
  DriveEntry deRoot = fRoot ? MakeEntry(mlRoot) : DriveEntry{};
  deRoot.ulDrive = DRIVE_C;
  deRoot.mountPoint = "/";
  table.push_back(deRoot);

  std::sort(lines.begin(), lines.end(), [](const MountLine& a, const MountLine& b) {
    return a.strMountPoint < b.strMountPoint;
  });
  // A mount whose files are all reachable through another listed one (a bind of a
  // folder of a file system listed at that folder or higher) gets no letter, so no
  // file is listed twice. C: is always listed; of several mounts of the same folder
  // the first in byte order keeps its letter.
  auto Covers = [](const MountLine& o, const MountLine& m) {
    if (o.uMajor != m.uMajor || o.uMinor != m.uMinor) return false;
    if (o.strRoot == "/" || o.strRoot == m.strRoot) return true;
    return m.strRoot.size() > o.strRoot.size() &&
           m.strRoot.compare(0, o.strRoot.size(), o.strRoot) == 0 &&
           m.strRoot[o.strRoot.size()] == '/';
  };
  auto Covered = [&](size_t i) {
    const MountLine& m = lines[i];
    if (fRoot && Covers(mlRoot, m)) return true;
    for (size_t j = 0; j < lines.size(); j++) {
      if (j == i || !Covers(lines[j], m)) continue;
      // Equal roots cover each other: the earlier one stays.
      if (lines[j].strRoot != m.strRoot || j < i) return true;
    }
    return false;
  };
  ULONG ulNext = DRIVE_C + 1;
  for (size_t i = 0; i < lines.size(); i++) {
    if (Covered(i)) continue;
    if (ulNext > DRIVE_Z) break;
    DriveEntry de = MakeEntry(lines[i]);
    de.ulDrive = ulNext++;
    table.push_back(de);
  }
  return table;
}

// ---- text of paths -------------------------------------------------------------------

inline bool IsSep(char c) {
  return c == '\\' || c == '/';
}

// Appends the parts of p to strRest, resolving "." and ".." in the text; ".." at the
// root stays at the root.
void AppendParts(std::string& strRest, const char* p) {
  while (*p) {
    while (IsSep(*p)) p++;
    if (!*p) break;
    const char* pEnd = p;
    while (*pEnd && !IsSep(*pEnd)) pEnd++;
    size_t cch = pEnd - p;
    if (cch == 1 && p[0] == '.') {
    } else if (cch == 2 && p[0] == '.' && p[1] == '.') {
      size_t pos = strRest.rfind('\\');
      strRest.resize(pos == std::string::npos ? 0 : pos);
    } else {
      if (!strRest.empty()) strRest += '\\';
      strRest.append(p, cch);
    }
    p = pEnd;
  }
}

const DriveEntry* FindLocked(ULONG ulDrive);

void LoadLocked() {
  State& s = S();
  if (s.fLoaded) return;
  s.fLoaded = true;
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream ss;
  ss << in.rdbuf();
  s.drives = BuildTable(ss.str(), true);

  // The current drive is the one holding the real working directory.
  s.ulCurrent = DRIVE_C;
  char* pszCwd = getcwd(nullptr, 0);
  if (pszCwd) {
    std::string strCwd = pszCwd;
    free(pszCwd);
    const DriveEntry* best = nullptr;
    std::string strBestRest;
    for (const DriveEntry& de : s.drives) {
      const std::string& m = de.mountPoint;
      std::string strRest;
      if (m == "/") {
        strRest = strCwd.substr(1);
      } else if (strCwd == m) {
      } else if (strCwd.compare(0, m.size(), m) == 0 && strCwd[m.size()] == '/') {
        strRest = strCwd.substr(m.size() + 1);
      } else {
        continue;
      }
      if (!best || m.size() > best->mountPoint.size()) {
        best = &de;
        strBestRest = strRest;
      }
    }
    if (best && strBestRest.find('\\') == std::string::npos) {
      s.ulCurrent = best->ulDrive;
      std::replace(strBestRest.begin(), strBestRest.end(), '/', '\\');
      s.dirs[best->ulDrive].strDir = strBestRest;
    }
  }
}

const DriveEntry* FindLocked(ULONG ulDrive) {
  LoadLocked();
  for (const DriveEntry& de : S().drives)
    if (de.ulDrive == ulDrive) return &de;
  return nullptr;
}

// ---- descriptors -------------------------------------------------------------------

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
APIRET EnsureFd(const DriveEntry& de, DriveState& ds) {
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
int OpenNear(const DriveEntry& de, const DriveState& ds, const std::string& strNew,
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

bool ParseLocked(PCSZ psz, ULONG& ulDrive, std::string& strRest) {
  State& s = S();
  LoadLocked();
  if (!psz) return false;
  ulDrive = s.ulCurrent;
  if (((psz[0] >= 'A' && psz[0] <= 'Z') || (psz[0] >= 'a' && psz[0] <= 'z')) && psz[1] == ':') {
    ulDrive = (psz[0] & ~0x20) - 'A' + 1;
    psz += 2;
  }
  if (!FindLocked(ulDrive)) return false;
  if (IsSep(*psz))
    strRest.clear();
  else
    strRest = s.dirs[ulDrive].strDir;
  AppendParts(strRest, psz);
  return true;
}

std::string NativeOf(const DriveEntry& de, const std::string& strRest) {
  if (strRest.empty()) return de.mountPoint;
  std::string out = de.mountPoint == "/" ? "" : de.mountPoint;
  out.reserve(out.size() + strRest.size() + 1);
  out += '/';
  for (char c : strRest) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace

// ---- table ---------------------------------------------------------------------------

std::vector<DriveEntry> DriveTableFromMountinfo(const std::string& text) {
  return BuildTable(text, false);
}

const std::vector<DriveEntry>& DriveTable(void) {
  std::lock_guard<std::mutex> lk(S().mtx);
  LoadLocked();
  return S().drives;
}

const DriveEntry* DriveTableFind(ULONG ulDrive) {
  std::lock_guard<std::mutex> lk(S().mtx);
  return FindLocked(ulDrive);
}

void DosTestSetDriveTable(const std::vector<DriveEntry>& drives, ULONG ulCurrent,
                          const char* pszCurDir) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  s.fLoaded = true;
  s.drives = drives;
  for (DriveState& ds : s.dirs) {
    CloseFd(ds.fd);
    ds.strDir.clear();
    ds.cRealTail = 0;
    ds.vTail.clear();
  }
  s.ulCurrent = ulCurrent;
  if (ulCurrent < 27 && pszCurDir) AppendParts(s.dirs[ulCurrent].strDir, pszCurDir);
}

// ---- internal services for the directory searches -------------------------------------

bool DosResolvePath(PCSZ pszPath, ULONG& ulDrive, std::string& strRest) {
  std::lock_guard<std::mutex> lk(S().mtx);
  return ParseLocked(pszPath, ulDrive, strRest);
}

int DosOpenDriveDir(ULONG ulDrive, const std::string& strRest, int oflags) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  const DriveEntry* de = FindLocked(ulDrive);
  if (!de) return -ENODEV;
  DriveState& ds = s.dirs[ulDrive];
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

// ---- drives and current directories ----------------------------------------------------

APIRET DosQueryCurrentDisk(PULONG pulDrive, PULONG pulLogical) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  LoadLocked();
  if (pulDrive) *pulDrive = s.ulCurrent;
  if (pulLogical) {
    ULONG map = 0;
    for (const DriveEntry& de : s.drives) map |= 1u << (de.ulDrive - 1);
    *pulLogical = map;
  }
  return 0;
}

APIRET DosSetDefaultDisk(ULONG ulDrive) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  if (!FindLocked(ulDrive)) return ENODEV;
  s.ulCurrent = ulDrive;
  return 0;
}

APIRET DosQueryCurrentDir(ULONG ulDrive, PSZ pszBuf, PULONG pcbBuf) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  LoadLocked();
  if (!pcbBuf) return EINVAL;
  if (ulDrive == 0) ulDrive = s.ulCurrent;
  const DriveEntry* de = FindLocked(ulDrive);
  if (!de) return ENODEV;
  DriveState& ds = s.dirs[ulDrive];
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

APIRET DosSetCurrentDir(PCSZ pszDir) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mtx);
  ULONG ulDrive;
  std::string strNew;
  if (!pszDir) return EINVAL;
  if (!ParseLocked(pszDir, ulDrive, strNew)) return ENODEV;
  const DriveEntry* de = FindLocked(ulDrive);
  DriveState& ds = s.dirs[ulDrive];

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
  CloseFd(ds.fd);
  ds.fd = fd;
  ds.cRealTail = cRealTail;
  tail.ApplyTo(ds.vTail);
  ds.strDir = std::move(strNew);
  return 0;
}

// ---- path forms -------------------------------------------------------------------------

bool DosNativePath(PCSZ pszProgramPath, std::string& native) {
  std::lock_guard<std::mutex> lk(S().mtx);
  ULONG ulDrive;
  std::string strRest;
  if (!ParseLocked(pszProgramPath, ulDrive, strRest)) return false;
  native = NativeOf(*FindLocked(ulDrive), strRest);
  return true;
}

bool DosProgramPath(PCSZ pszNative, std::string& program) {
  if (!pszNative || pszNative[0] != '/') return false;
  // Resolve "." and ".." and repeated slashes in the text, as for the program form.
  std::string strPath;
  const char* p = pszNative;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    const char* pEnd = strchr(p, '/');
    if (!pEnd) pEnd = p + strlen(p);
    std::string part(p, pEnd - p);
    if (part == ".") {
    } else if (part == "..") {
      strPath.resize(strPath.rfind('/') == std::string::npos ? 0 : strPath.rfind('/'));
    } else {
      strPath += '/';
      strPath += part;
    }
    p = pEnd;
  }
  if (strPath.empty()) strPath.push_back('/');

  std::lock_guard<std::mutex> lk(S().mtx);
  LoadLocked();
  const DriveEntry* best = nullptr;
  for (const DriveEntry& de : S().drives) {
    const std::string& m = de.mountPoint;
    bool fHolds = m == "/" || strPath == m ||
                  (strPath.compare(0, m.size(), m) == 0 && strPath[m.size()] == '/');
    if (fHolds && (!best || m.size() > best->mountPoint.size())) best = &de;
  }
  if (!best) return false;
  std::string strRest =
      best->mountPoint == "/" ? strPath.substr(1) : strPath.substr(best->mountPoint.size());
  if (!strRest.empty() && strRest[0] == '/') strRest.erase(0, 1);
  if (strRest.find('\\') != std::string::npos) return false;
  std::replace(strRest.begin(), strRest.end(), '/', '\\');
  program.assign(1, static_cast<char>('@' + best->ulDrive));
  program += ":\\";
  program += strRest;
  return true;
}

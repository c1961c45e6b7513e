// Directory searches, file status and delete.
//
// A search reads its whole directory in large getdents64 batches when it starts,
// reads the status of the entries it will return relative to the directory, and
// closes the directory at once: a deep walk keeps one search open per level and must
// not hold a descriptor per level. A second search of the same directory on the same
// thread while the first is open (the walk's subdirectory pass) shares the listing
// and the status already read, so no entry is looked at twice.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dos/dir_entries.h"
#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "platform/dos/name_rule.h"

namespace {

enum : uint8_t { ST_NONE, ST_OK, ST_FAILED };

struct Entry {
  uint32_t offName;
  uint8_t cchName;
  uint8_t dtype;
  uint8_t fState;
  bool fMountRoot;
  ULONG attr;
  uint64_t cb;
  int64_t mtime;
  FILEID fid;
};

struct Listing {
  std::atomic<int> cOpen{0};  // open searches that use it
  ULONG ulDrive = 0;
  std::string strDir;  // as DosResolvePath gives it
  std::string names;   // every name, each followed by a NUL
  std::vector<Entry> entries;
  const char* Name(const Entry& e) const { return names.data() + e.offName; }
};

struct Search {
  std::mutex mtx;
  std::shared_ptr<Listing> listing;
  std::string strPattern;
  ULONG flMask = 0;
  size_t iNext = 0;
};

struct Searches {
  std::mutex mtx;
  std::map<HDIR, std::shared_ptr<Search>> open;
  HDIR next = 1;
};

Searches& G() {
  static Searches* p = new Searches;
  return *p;
}

// The entry that this thread's last search returned, for DosQueryPathInfo.
struct LastFound {
  HDIR hdir = 0;
  std::shared_ptr<Listing> listing;
  size_t iEntry = 0;
};
thread_local LastFound lastFound;

// This thread's listings with at least one open search, by drive letter and
// directory; a deep walk has one per level, so the lookup must not scan them.
thread_local std::unordered_map<std::string, std::weak_ptr<Listing>> openListings;

std::string ListingKey(ULONG ulDrive, const std::string& strDir) {
  std::string key(1, static_cast<char>('@' + ulDrive));
  key += strDir;
  return key;
}

std::shared_ptr<Listing> FindOpenListing(const std::string& key) {
  auto it = openListings.find(key);
  if (it == openListings.end()) return nullptr;
  std::shared_ptr<Listing> l = it->second.lock();
  if (l && l->cOpen.load() > 0) return l;
  openListings.erase(it);  // closed meanwhile, perhaps from another thread
  return nullptr;
}

const size_t CB_DENTS = 256 * 1024;

bool ReadListing(int fd, Listing& l) {
  thread_local std::unique_ptr<char[]> buf(new char[CB_DENTS]);
  // A huge directory takes long: a thread asked to stop ends its search at once.
  size_t cSeen = 0;
  bool fStopped = false;
  int rc = DirReadEntries(fd, buf.get(), CB_DENTS, [&](const char* pszName, size_t cch, int dtype) {
    if ((++cSeen & 4095) == 0 && DosStopRequested()) {
      fStopped = true;
      return false;
    }
    Entry e{};
    e.offName = static_cast<uint32_t>(l.names.size());
    e.cchName = static_cast<uint8_t>(cch);
    e.dtype = static_cast<uint8_t>(dtype);
    l.names.append(pszName, cch + 1);
    l.entries.push_back(e);
    return true;
  });
  if (fStopped || (rc == 0 && DosStopRequested())) {
    errno = EINTR;
    return false;
  }
  if (rc < 0) {
    errno = -rc;
    return false;
  }
  return true;
}

void FillStatus(Entry& e, const struct statx& stx) {
  e.fState = ST_OK;
  bool fDir = S_ISDIR(stx.stx_mode);
  e.attr = (fDir ? FILE_DIRECTORY : 0) | ((stx.stx_mode & S_IWUSR) ? 0 : FILE_READONLY);
  e.cb = fDir ? 0 : stx.stx_size;
  e.mtime = stx.stx_mtime.tv_sec;
  e.fid = DirFileId(stx);
  e.fMountRoot = DirIsMountRoot(stx);
}

// Whether the search may return e, before its status is known: the pattern, and a
// directory that the mask leaves out needs no status at all.
bool Candidate(const Listing& l, const Entry& e, const Search& s) {
  const char* pszName = l.Name(e);
  if (!DosMatchName(s.strPattern.c_str(), pszName)) return false;
  if (DirIsDots(pszName)) return true;
  if (e.dtype == DT_DIR && !(s.flMask & FILE_DIRECTORY)) return false;
  return true;
}

bool Returned(const Listing& l, const Entry& e, const Search& s) {
  if (!Candidate(l, e, s)) return false;
  if (DirIsDots(l.Name(e))) return (s.flMask & FILE_DIRECTORY) != 0;
  if (e.fState != ST_OK) return false;
  if (e.attr & FILE_DIRECTORY) return !e.fMountRoot && (s.flMask & FILE_DIRECTORY);
  return true;
}

// Reads the status of every candidate not yet read. fd is the directory when the
// caller has it open, else -1 (it is opened only if some status is missing).
void ReadStatus(Listing& l, const Search& s, int fd) {
  int fdOwn = -1;
  size_t cRead = 0;
  for (Entry& e : l.entries) {
    if (e.fState != ST_NONE || !Candidate(l, e, s)) continue;
    if ((++cRead & 1023) == 0 && DosStopRequested()) break;  // the rest stay without status
    const char* pszName = l.Name(e);
    if (DirIsDots(pszName)) {
      e.fState = ST_OK;
      e.attr = FILE_DIRECTORY;
      e.cb = 0;
      continue;
    }
    if (fd < 0) {
      fdOwn = fd = DosOpenDriveDir(l.ulDrive, l.strDir, O_PATH);
      if (fd < 0) return;  // gone: the entries stay without status and are left out
    }
    struct statx stx;
    if (DirStatEntry(fd, pszName, DIRENT_STATX_WANT, &stx) == 0)
      FillStatus(e, stx);
    else
      e.fState = ST_FAILED;
  }
  if (fdOwn >= 0) close(fdOwn);
}

void FillFindBuf(const Listing& l, const Entry& e, PFILEFINDBUF3 pb) {
  memset(pb, 0, sizeof(*pb));
  pb->cbFile = e.cb;
  pb->attrFile = e.attr;
  pb->cchName = e.cchName;
  memcpy(pb->achName, l.Name(e), e.cchName + 1u);
}

// Returns the next entry of the search into pb; ENOENT when none is left.
APIRET Next(HDIR hdir, Search& s, PFILEFINDBUF3 pb) {
  Listing& l = *s.listing;
  while (s.iNext < l.entries.size()) {
    size_t i = s.iNext++;
    const Entry& e = l.entries[i];
    if (!Returned(l, e, s)) continue;
    FillFindBuf(l, e, pb);
    // "." and ".." carry no status of their own; a query of them takes the long way.
    if (DirIsDots(l.Name(e))) {
      lastFound = LastFound{};
    } else {
      lastFound.hdir = hdir;
      lastFound.listing = s.listing;
      lastFound.iEntry = i;
    }
    return 0;
  }
  return ENOENT;
}

// Whether pszPath is, in the canonical program form, the entry that this thread's
// last search returned.
bool IsLastFound(PCSZ pszPath) {
  if (!lastFound.listing) return false;
  const Listing& l = *lastFound.listing;
  const Entry& e = l.entries[lastFound.iEntry];
  if ((pszPath[0] & ~0x20) != static_cast<char>('@' + l.ulDrive) || pszPath[1] != ':' ||
      pszPath[2] != '\\')
    return false;
  const char* p = pszPath + 3;
  if (!l.strDir.empty()) {
    if (strncmp(p, l.strDir.c_str(), l.strDir.size()) != 0) return false;
    p += l.strDir.size();
    if (*p++ != '\\') return false;
  }
  return memcmp(p, l.Name(e), e.cchName + 1u) == 0;
}

// Splits a resolved path into its directory and last part.
void SplitLast(const std::string& strRest, std::string& strDir, std::string& strName) {
  size_t pos = strRest.rfind('\\');
  if (pos == std::string::npos) {
    strDir.clear();
    strName = strRest;
  } else {
    strDir = strRest.substr(0, pos);
    strName = strRest.substr(pos + 1);
  }
}

}  // namespace

BOOL DosMatchName(PCSZ pszPattern, PCSZ pszName) {
  return NameMatches(pszPattern, pszName) ? TRUE : FALSE;
}

APIRET DosFindFirst(PCSZ pszSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFound, ULONG ulInfoLevel) {
  if (!pszSpec || !phdir || *phdir != HDIR_CREATE || !pfindbuf || cbBuf < sizeof(FILEFINDBUF3) ||
      !pcFound || ulInfoLevel != FIL_STANDARD)
    return EINVAL;
  *pcFound = 0;

  // The last part is the pattern; what comes before it names the directory.
  std::string strSpec = pszSpec;
  size_t posSep = strSpec.find_last_of("\\/");
  std::string strDirText, strPattern;
  if (posSep != std::string::npos) {
    strDirText = strSpec.substr(0, posSep + 1);
    strPattern = strSpec.substr(posSep + 1);
  } else if (strSpec.size() >= 2 && strSpec[1] == ':') {
    strDirText = strSpec.substr(0, 2);
    strPattern = strSpec.substr(2);
  } else {
    strPattern = strSpec;
  }
  if (strPattern.empty()) return ENOENT;
  auto s = std::make_shared<Search>();
  s->strPattern = strPattern;
  s->flMask = flAttribute;

  ULONG ulDrive;
  std::string strDir;
  if (!DosResolvePath(strDirText.c_str(), ulDrive, strDir)) return ENODEV;

  std::string key = ListingKey(ulDrive, strDir);
  s->listing = FindOpenListing(key);
  if (s->listing) {
    ReadStatus(*s->listing, *s, -1);
  } else {
    int fd = DosOpenDriveDir(ulDrive, strDir, O_RDONLY);
    if (fd < 0) return static_cast<APIRET>(-fd);
    auto l = std::make_shared<Listing>();
    l->ulDrive = ulDrive;
    l->strDir = strDir;
    bool fRead = ReadListing(fd, *l);
    int err = errno;
    if (fRead) ReadStatus(*l, *s, fd);
    close(fd);
    if (!fRead) return static_cast<APIRET>(err);
    s->listing = std::move(l);
  }

  HDIR hdir;
  {
    std::lock_guard<std::mutex> lk(G().mtx);
    hdir = G().next++;
    if (G().next == HDIR_CREATE) G().next = 1;
  }
  APIRET rc = Next(hdir, *s, static_cast<PFILEFINDBUF3>(pfindbuf));
  if (rc != 0) return rc;
  if (s->listing->cOpen.fetch_add(1) == 0) openListings[key] = s->listing;
  {
    std::lock_guard<std::mutex> lk(G().mtx);
    G().open[hdir] = s;
  }
  *phdir = hdir;
  *pcFound = 1;
  return 0;
}

APIRET DosFindNext(HDIR hdir, PVOID pfindbuf, ULONG cbBuf, PULONG pcFound) {
  if (!pfindbuf || cbBuf < sizeof(FILEFINDBUF3) || !pcFound) return EINVAL;
  std::shared_ptr<Search> s;
  {
    std::lock_guard<std::mutex> lk(G().mtx);
    auto it = G().open.find(hdir);
    if (it == G().open.end()) return EBADF;
    s = it->second;
  }
  std::lock_guard<std::mutex> lk(s->mtx);
  APIRET rc = Next(hdir, *s, static_cast<PFILEFINDBUF3>(pfindbuf));
  *pcFound = rc == 0 ? 1 : 0;
  return rc;
}

APIRET DosFindClose(HDIR hdir) {
  std::shared_ptr<Search> s;
  {
    std::lock_guard<std::mutex> lk(G().mtx);
    auto it = G().open.find(hdir);
    if (it == G().open.end()) return EBADF;
    s = std::move(it->second);
    G().open.erase(it);
  }
  if (lastFound.hdir == hdir) lastFound = LastFound{};
  std::lock_guard<std::mutex> lk(s->mtx);
  Listing& l = *s->listing;
  if (l.cOpen.fetch_sub(1) == 1) {
    auto it = openListings.find(ListingKey(l.ulDrive, l.strDir));
    if (it != openListings.end() && it->second.lock().get() == &l) openListings.erase(it);
  }
  return 0;
}

APIRET DosQueryPathInfo(PCSZ pszPath, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfo) {
  if (!pszPath || !pInfo || ulInfoLevel != FIL_STANDARD || cbInfo < sizeof(FILESTATUS3))
    return EINVAL;
  auto* pfs = static_cast<PFILESTATUS3>(pInfo);
  if (IsLastFound(pszPath)) {
    const Entry& e = lastFound.listing->entries[lastFound.iEntry];
    pfs->mtime = e.mtime;
    pfs->cbFile = e.cb;
    pfs->attrFile = e.attr;
    pfs->fid = e.fid;
    return 0;
  }
  ULONG ulDrive;
  std::string strRest, strDir, strName;
  if (!DosResolvePath(pszPath, ulDrive, strRest)) return ENODEV;
  SplitLast(strRest, strDir, strName);
  int fd = DosOpenDriveDir(ulDrive, strDir, O_PATH);
  if (fd < 0) return static_cast<APIRET>(-fd);
  struct statx stx;
  int rc = strName.empty() ? statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, DIRENT_STATX_WANT, &stx)
                           : DirStatEntry(fd, strName.c_str(), DIRENT_STATX_WANT, &stx);
  int err = errno;
  close(fd);
  if (rc != 0) return static_cast<APIRET>(err);
  Entry e{};
  FillStatus(e, stx);
  pfs->mtime = e.mtime;
  pfs->cbFile = e.cb;
  pfs->attrFile = e.attr;
  pfs->fid = e.fid;
  return 0;
}

APIRET DosDelete(PCSZ pszFile) {
  if (!pszFile) return EINVAL;
  APIRET rc = DosDeleteListed(pszFile, nullptr);
  lastFound = LastFound{};
  return rc;
}

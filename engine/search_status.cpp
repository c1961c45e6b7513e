// The deferred status read of duplicate mode: the shown files' status, read after
// the sort, directory by directory, each directory opened below the last ones held
// with no link followed and no mount crossed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/search_internal.h"
#include "engine/search_shown.h"
#include "engine/search_stop.h"
#include "platform/dos/tree.h"

namespace {

// Opens (O_PATH) the directory of a record's program-form path, never through a link
// and never onto another mount; fdRoot is the drive's root, or -1 to open it first.
// Past a mount or PATH_MAX the file services open it. -errno when it cannot be.
int OpenRecordDir(PCSZ pszPath, int* pfdRoot, ULONG* pulRootDrive, std::string& strRest,
                  bool* pfCrossed) {
  ULONG ulDrive = (ULONG)((pszPath[0] & ~0x20) - '@');
  strRest.assign(pszPath + 3);
  if (!strRest.empty() && strRest.back() == '\\') strRest.pop_back();
  if (*pfdRoot < 0 || *pulRootDrive != ulDrive) {
    TreeClose(*pfdRoot);
    *pfdRoot = TreeOpenDrive(ulDrive, std::string(), TREE_LOOKUP);
    *pulRootDrive = ulDrive;
    if (*pfdRoot < 0) {
      int rc = *pfdRoot;
      *pfdRoot = -1;
      return rc;
    }
  }
  if (strRest.empty()) return TreeReopen(*pfdRoot);
  std::string strNative(strRest);
  std::replace(strNative.begin(), strNative.end(), '\\', '/');
  int fd = TreeOpenBeneath(*pfdRoot, strNative.c_str(), TREE_LOOKUP);
  if (fd >= 0 || (fd != -EXDEV && fd != -ENAMETOOLONG)) return fd;
  if (pfCrossed) *pfCrossed = fd == -EXDEV;
  return TreeOpenDrive(ulDrive, strRest, TREE_LOOKUP);
}

// The directories of one thread's records, opened one after the other in the table's
// order (depth first). The last few stay open, so that a directory below one of them
// is opened from there, through the parts below it only (never through a link or onto
// another mount either way).
class RecordDirs {
 public:
  ~RecordDirs() { CloseAll(); }
  // An O_PATH descriptor of the directory of pszPath (program form, ending in a
  // backslash), which this object closes; -errno when it cannot be opened.
  int Open(PCSZ pszPath) {
    size_t cch = strlen(pszPath);
    while (c_ > 0 && (a_[c_ - 1].cch > cch || memcmp(a_[c_ - 1].psz, pszPath, a_[c_ - 1].cch)))
      TreeClose(a_[--c_].fd);
    if (c_ > 0 && a_[c_ - 1].cch == cch) return a_[c_ - 1].fd;
    int fd = c_ > 0 ? Beneath(a_[c_ - 1].fd, pszPath + a_[c_ - 1].cch, cch - a_[c_ - 1].cch)
                    : FromAnchor(pszPath, cch);
    // Past a mount or PATH_MAX the file services open it from the drive.
    if (fd == -EXDEV && c_ > 0) fd = FromAnchor(pszPath, cch);
    if (fd == -EXDEV || fd == -ENAMETOOLONG) {
      bool fCrossed = false;
      fd = OpenRecordDir(pszPath, &fdRoot_, &ulRootDrive_, strRest_, &fCrossed);
      if (fCrossed && fd >= 0 && fdAnchor_ < 0) SetAnchor(pszPath);
    }
    if (TreeWantsDescriptor(fd)) {
      CloseAll();  // this thread's own come first
      fd = OpenRecordDir(pszPath, &fdRoot_, &ulRootDrive_, strRest_, nullptr);
    }
    if (fd < 0) return fd;
    if (c_ == CHELD) {
      TreeClose(a_[0].fd);
      memmove(&a_[0], &a_[1], (CHELD - 1) * sizeof(HELD));
      c_--;
    }
    a_[c_++] = HELD{pszPath, cch, fd};
    return fd;
  }
  void CloseAll() {
    while (c_ > 0) TreeClose(a_[--c_].fd);
    TreeClose(fdRoot_);
    fdRoot_ = -1;
    TreeClose(fdAnchor_);
    fdAnchor_ = -1;
  }
  static const size_t CHELD = 8;  // directories held

 private:
  struct HELD {
    PCSZ psz;
    size_t cch;
    int fd;
  };
  // The directory of the program-form parts pch[0, cch) (ending in a backslash) below
  // folder fd, through no link and onto no other mount.
  int Beneath(int fd, PCSZ pch, size_t cch) {
    if (cch <= 1) return TreeReopen(fd);
    strNative_.assign(pch, cch - 1);
    std::replace(strNative_.begin(), strNative_.end(), '\\', '/');
    return TreeOpenBeneath(fd, strNative_.c_str(), TREE_LOOKUP);
  }
  // From the anchor when pszPath lies below it; -EXDEV when it does not.
  int FromAnchor(PCSZ pszPath, size_t cch) {
    size_t cchA = strAnchor_.size();
    if (fdAnchor_ < 0 || cch < cchA || memcmp(pszPath, strAnchor_.data(), cchA)) return -EXDEV;
    return Beneath(fdAnchor_, pszPath + cchA, cch - cchA);
  }
  // A tree on a mount with no drive letter of its own is named through the drive
  // above it, so the way from the drive's root meets a mount and each directory would
  // be opened part by part by the file services. The last mount root on the way to
  // pszPath is opened so once and held: the directories below it open from there.
  void SetAnchor(PCSZ pszPath) {
    ULONG ulDrive = (ULONG)((pszPath[0] & ~0x20) - '@');
    int fdBase = TreeReopen(fdRoot_);
    size_t cchBase = 3;  // "X:\"
    for (PCSZ pch = pszPath + 3; fdBase >= 0 && *pch; pch++) {
      if (*pch != '\\') continue;
      size_t cchPrefix = (size_t)(pch - pszPath) + 1;
      int fd = Beneath(fdBase, pszPath + cchBase, cchPrefix - cchBase);
      if (fd == -EXDEV) {
        // Where a mount begins: a new base, opened as the file services open it.
        std::string strRest(pszPath + 3, cchPrefix - 4);
        TreeClose(fdBase);
        fdBase = TreeOpenDrive(ulDrive, strRest, TREE_LOOKUP);
        cchBase = cchPrefix;
      } else {
        TreeClose(fd);
        if (fd < 0) break;
      }
    }
    if (fdBase < 0 || cchBase == 3) {
      TreeClose(fdBase);
      return;
    }
    fdAnchor_ = fdBase;
    strAnchor_.assign(pszPath, cchBase);
  }

  HELD a_[CHELD];
  size_t c_ = 0;
  int fdRoot_ = -1;
  ULONG ulRootDrive_ = 0;
  int fdAnchor_ = -1;
  std::string strAnchor_;  // the anchor's program-form path, ending in a backslash
  std::string strRest_, strNative_;
};

// Threads for the status read: where the cache does not hold the files' inodes each
// status read waits on the disk, so threads beyond the processors keep several of
// those reads in flight (in a warm cache they take turns on the processors for nothing
// to speak of). Each may hold a few descriptors: as many threads as a quarter of the
// free ones allow. A number of threads asked for, or a small table, keeps cThreads.
ULONG StatusThreads(ULONG cThreads, ULONG c) {
  const ULONG CSTATUSTHREADS = 16;
  if (c < CFILES_THREADED || cThreads >= CSTATUSTHREADS ||
      cSearchThreadsWanted.load(std::memory_order_relaxed) != 0)
    return cThreads;
  ULONG cRoom = (ULONG)(TreeFreeDescriptors() / 4 / (RecordDirs::CHELD + 3));
  ULONG cMore = std::min<ULONG>(
      CSTATUSTHREADS, std::min<ULONG>(cRoom, TreeThreadsTheAddressSpaceAllows(CSTATUSTHREADS)));
  return std::max(cThreads, cMore);
}

}  // namespace

// Reads the status of every shown record, directory by directory (a directory's
// records are next to each other in the file table), on cThreads threads or more. A
// record whose status cannot be read, that became a directory or whose size the run
// leaves out is marked dropped; one whose directory cannot be opened for want of
// descriptors is tried again a while, then the run fails rather than leave it out. The
// failure text, or null; *pfDropped tells whether any record was dropped.
PCSZ ReadShownStatus(const SEARCHRUN* pRun, FileRecord* pTable, ULONG c, UCHAR* pbMark,
                     ULONG cThreads, bool* pfDropped) {
  std::atomic<PCSZ> pszFail{nullptr};
  std::atomic<bool> fDropped{false};
  Pieces pieces(c);
  SearchOnThreads(StatusThreads(cThreads, c), [&](ULONG) {
    DAYCACHE* pDays = DayCacheCreate();
    int fdDir = -1;
    ULONG cDone = 0;
    PCSZ pszDirOpen = nullptr;
    try {
      RecordDirs dirs;
      ULONG iBegin, iEnd;
      bool fStop = false;
      while (!fStop && pieces.Next(&iBegin, &iEnd))
        for (ULONG i = iBegin; i < iEnd && !pszFail.load(std::memory_order_relaxed); i++) {
          if (pbMark[i] != MARK_SHOWN) continue;
          if ((++cDone & 255) == 0 && DosStopRequested()) {
            fStop = true;  // the caller looks at the stop
            break;
          }
          FileRecord* pRec = &pTable[i];
          if (pRec->szPath != pszDirOpen) {
            fdDir = dirs.Open(pRec->szPath);
            for (ULONG cWaits = 0; TreeWantsDescriptor(fdDir) && !DosStopRequested(); cWaits++) {
              if (cWaits == 5000) {
                pszFail.store(szErrAccessDrive);
                break;
              }
              TreeWaitForDescriptor();  // the other threads give theirs back
              fdDir = dirs.Open(pRec->szPath);
            }
            pszDirOpen = pRec->szPath;
          }
          TREESTAT ts;
          // A file outside the run's sizes goes as one that is gone: the groups formed
          // again give what leaving it out from the start gives.
          if (fdDir < 0 || TreeStat(fdDir, pRec->szName, &ts) != 0 || ts.fDir ||
              !SizeWanted(pRun, ts.cb)) {
            pbMark[i] = MARK_DROPPED;
            fDropped.store(true, std::memory_order_relaxed);
            continue;
          }
          pRec->cbFile = ts.cb;
          pRec->fid = ts.fid;
          StampTime(pDays, ts.mtime, &pRec->cdateCreated, &pRec->ctimeCreated);
        }
    } catch (const std::bad_alloc&) {
      PCSZ pszNone = nullptr;
      pszFail.compare_exchange_strong(pszNone, szErrAllocMemory);
    }
    DayCacheFree(pDays);
  });
  *pfDropped = fDropped.load();
  return pszFail.load();
}

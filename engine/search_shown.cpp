// The results of a sorted file table: which records are shown (in duplicate mode
// those whose name occurs more than once), the deferred status of the shown files, and
// the result table itself.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/name_sort.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos/name_fold.h"
#include "platform/dos/tree.h"

// CompareFileNames(a, b) == 0, with the keys as a first test: different keys mean
// different names, so most records are never touched. Equal keys hold the first eight
// folded bytes; a name that ends inside them is then the same name, a longer one is
// compared from its ninth byte on.
static BOOL SameName(const FileRecord* pA, uint64_t ullKeyA, const FileRecord* pB,
                     uint64_t ullKeyB) {
  if (ullKeyA != ullKeyB) return FALSE;
  if ((ullKeyA & 0xFF) == 0) return TRUE;
  const UCHAR* aucFold = nameFold.auc;
  const UCHAR* pa = (const UCHAR*)pA->szName + 8;
  const UCHAR* pb = (const UCHAR*)pB->szName + 8;
  for (;; pa++, pb++) {
    if (aucFold[*pa] != aucFold[*pb]) return FALSE;
    if (*pa == 0) return TRUE;
  }
}

void ExtractReference(SEARCHSTATE* ps, BOOL fDuplicates) {
  FileRecord* pTable = ps->run.pTable;
  FileRecord* pResults = ps->pResults;
  const SORTITEM* pItems = ps->pItems;
  ULONG c = cFiles;
  uint64_t ullKeyLast = 0;  // key of the last result; the empty name at first
  cResults = 1;
  for (ULONG i = 0; i < c; i++) {
    if ((i & 16383) == 0 && DosStopRequested()) return;  // the caller looks at the stop
    const FileRecord* pRec = pItems ? &pTable[pItems[i].iRec] : &pTable[i];
    uint64_t ullKey = pItems ? pItems[i].ullKey : FoldedNameKey(pRec->szName);
    if (fDuplicates) {
      // The slot at index cFiles holds no file: the last record has no neighbour.
      const FileRecord* pNext = &pTable[c];
      uint64_t ullKeyNext = 0;
      if (i + 1 < c) {
        pNext = pItems ? &pTable[pItems[i + 1].iRec] : &pTable[i + 1];
        ullKeyNext = pItems ? pItems[i + 1].ullKey : FoldedNameKey(pNext->szName);
      }
      if (!SameName(pRec, ullKey, pNext, ullKeyNext) &&
          !SameName(pRec, ullKey, &pResults[cResults - 1], ullKeyLast))
        continue;
    }
    pResults[cResults] = *pRec;
    ullKeyLast = ullKey;
    cResults++;
  }
}

// ---- the default way -------------------------------------------------------------
// Marks of the file table's records, by index in the table.
enum : UCHAR { MARK_HIDDEN = 0, MARK_SHOWN = 1, MARK_DROPPED = 2 };

namespace {

// The sorted order, whether ps->pItems exists or the records themselves were sorted.
struct ORDER {
  const FileRecord* pTable;
  const SORTITEM* pItems;
  ULONG Rec(ULONG i) const { return pItems ? pItems[i].iRec : i; }
  uint64_t Key(ULONG i) const {
    return pItems ? pItems[i].ullKey : FoldedNameKey(pTable[i].szName);
  }
  BOOL Same(ULONG i, ULONG j) const {
    return SameName(&pTable[Rec(i)], Key(i), &pTable[Rec(j)], Key(j));
  }
};

// Pieces of [0, c) for whichever thread asks next, so that a thread that the machine
// holds up delays no other.
class Pieces {
 public:
  explicit Pieces(ULONG c) : c_(c) {}
  bool Next(ULONG* piBegin, ULONG* piEnd) {
    uint64_t iBegin = (uint64_t)next_.fetch_add(1, std::memory_order_relaxed) * CPIECE;
    if (iBegin >= c_) return false;
    *piBegin = (ULONG)iBegin;
    *piEnd = (ULONG)std::min<uint64_t>(c_, iBegin + CPIECE);
    return true;
  }

 private:
  static const ULONG CPIECE = 8192;
  ULONG c_;
  std::atomic<ULONG> next_{0};
};

// In the sorted table a record's name occurs more than once exactly when a neighbour
// has it, so each thread marks its part from the neighbours alone.
void MarkDuplicates(const ORDER& o, ULONG c, UCHAR* pbMark, ULONG cThreads) {
  Pieces pieces(c);
  SearchOnThreads(cThreads, [&](ULONG) {
    ULONG iBegin, iEnd;
    while (pieces.Next(&iBegin, &iEnd)) {
      BOOL fPrevSame = iBegin > 0 && o.Same(iBegin - 1, iBegin);
      for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
        // Names are compared where keys are equal; theirs are far apart: fetched ahead.
        if (o.pItems && i + 16 < c) __builtin_prefetch(&o.pTable[o.pItems[i + 16].iRec]);
        if (o.pItems && i + 8 < c &&
            o.pItems[i + 8].ullKey == o.pItems[i + 9 < c ? i + 9 : i].ullKey)
          __builtin_prefetch(o.pTable[o.pItems[i + 8].iRec].szName + 8);
        BOOL fNextSame = i + 1 < c && o.Same(i, i + 1);
        pbMark[o.Rec(i)] = fPrevSame || fNextSame ? MARK_SHOWN : MARK_HIDDEN;
        fPrevSame = fNextSame;
      }
    }
  });
}

// Opens (O_PATH) the directory of a record's program-form path, never through a link
// and never onto another mount; fdRoot is the drive's root, or -1 to open it first.
// Past a mount or PATH_MAX the file services open it. -errno when it cannot be.
int OpenRecordDir(PCSZ pszPath, int* pfdRoot, ULONG* pulRootDrive, std::string& strRest) {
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
    int fd;
    if (c_ == 0) {
      fd = OpenRecordDir(pszPath, &fdRoot_, &ulRootDrive_, strRest_);
    } else {
      strNative_.assign(pszPath + a_[c_ - 1].cch, cch - a_[c_ - 1].cch - 1);
      std::replace(strNative_.begin(), strNative_.end(), '\\', '/');
      fd = TreeOpenBeneath(a_[c_ - 1].fd, strNative_.c_str(), TREE_LOOKUP);
      // Past a mount or PATH_MAX the file services open it from the drive.
      if (fd == -EXDEV || fd == -ENAMETOOLONG)
        fd = OpenRecordDir(pszPath, &fdRoot_, &ulRootDrive_, strRest_);
    }
    if (TreeWantsDescriptor(fd)) {
      CloseAll();  // this thread's own come first
      fd = OpenRecordDir(pszPath, &fdRoot_, &ulRootDrive_, strRest_);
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
  }

 private:
  struct HELD {
    PCSZ psz;
    size_t cch;
    int fd;
  };
  static const size_t CHELD = 8;
  HELD a_[CHELD];
  size_t c_ = 0;
  int fdRoot_ = -1;
  ULONG ulRootDrive_ = 0;
  std::string strRest_, strNative_;
};

// Reads the status of every shown record, directory by directory (a directory's
// records are next to each other in the file table), on cThreads threads. A record
// whose status cannot be read or that became a directory is marked dropped; one whose
// directory cannot be opened for want of descriptors is tried again a while, then the
// run fails rather than leave it out. The failure text, or null; *pfDropped tells
// whether any record was dropped.
PCSZ ReadShownStatus(FileRecord* pTable, ULONG c, UCHAR* pbMark, ULONG cThreads, bool* pfDropped) {
  std::atomic<PCSZ> pszFail{nullptr};
  std::atomic<bool> fDropped{false};
  Pieces pieces(c);
  SearchOnThreads(cThreads, [&](ULONG) {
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
          if (fdDir < 0 || TreeStat(fdDir, pRec->szName, &ts) != 0 || ts.fDir) {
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

// After records were dropped: a group left with one shown record shows none.
void Regroup(const ORDER& o, ULONG c, UCHAR* pbMark) {
  for (ULONG i = 0; i < c;) {
    if (pbMark[o.Rec(i)] == MARK_HIDDEN) {
      i++;
      continue;
    }
    ULONG j = i + 1, cShown = pbMark[o.Rec(i)] == MARK_SHOWN;
    while (j < c && pbMark[o.Rec(j)] != MARK_HIDDEN && o.Same(j - 1, j))
      cShown += pbMark[o.Rec(j++)] == MARK_SHOWN;
    if (cShown < 2)
      for (ULONG k = i; k < j; k++) pbMark[o.Rec(k)] = MARK_HIDDEN;
    i = j;
  }
}

// Keeps, in sorted order, the items of shown records only and gives the rest of their
// room back before the result table is made. Their number.
ULONG KeepShownItems(SEARCHSTATE* ps, ULONG c, const UCHAR* pbMark) {
  SORTITEM* pItems = ps->pItems;
  ULONG k = 0;
  for (ULONG i = 0; i < c; i++)
    if (pbMark[pItems[i].iRec] == MARK_SHOWN) pItems[k++] = pItems[i];
  SORTITEM* pSmaller = (SORTITEM*)SearchRealloc(pItems, (size_t)k * sizeof(SORTITEM) + 1, 0);
  if (pSmaller) ps->pItems = pSmaller;
  return k;
}

// Copies the shown records in sorted order to pResults + 1, on cThreads threads. The
// number copied.
ULONG CopyShown(const ORDER& o, ULONG c, const UCHAR* pbMark, FileRecord* pResults,
                ULONG cThreads) {
  if (o.pItems) {
    // Only shown items are left (KeepShownItems).
    Pieces pieces(c);
    SearchOnThreads(cThreads, [&](ULONG) {
      ULONG iBegin, iEnd;
      while (pieces.Next(&iBegin, &iEnd))
        for (ULONG i = iBegin; i < iEnd; i++, StopPoint()) {
          if (i + 8 < iEnd) __builtin_prefetch(&o.pTable[o.pItems[i + 8].iRec]);
          pResults[1 + i] = o.pTable[o.pItems[i].iRec];
        }
    });
    return c;
  }
  ULONG n = 0;
  for (ULONG i = 0; i < c; i++, StopPoint())
    if (pbMark[i] == MARK_SHOWN) pResults[1 + n++] = o.pTable[i];
  return n;
}

// After the sort the items' keys are free: each holds two positions, which record
// is at position i now (its index in the walk's table) and where record i is now.
ULONG ItemWord(const SORTITEM* pItems, ULONG i, int k) {
  ULONG u;
  memcpy(&u, (const char*)&pItems[i] + k * sizeof(ULONG), sizeof(u));
  return u;
}
void SetItemWord(SORTITEM* pItems, ULONG i, int k, ULONG u) {
  memcpy((char*)&pItems[i] + k * sizeof(ULONG), &u, sizeof(u));
}
const int WORD_WHO = 0, WORD_WHERE = 1;
const ULONG CAHEAD = 16;  // positions looked up ahead of the one being filled

// Matching mode shows every record: the file table becomes the result table, moved
// up by one (index 0 holds nothing) and put in sorted order in place, so that the two
// tables are never held at once. Position p takes its record from wherever that
// record is now, by one swap; the record that was at p moves to the place just freed.
// The lookups of positions to come do not depend on each other, so their records are
// fetched ahead. FALSE when out of memory.
BOOL ReorderInPlace(SEARCHSTATE* ps) {
  ULONG c = cFiles;
  FileRecord* pTable = (FileRecord*)SearchRealloc(
      ps->run.pTable, ((size_t)c + 2) * sizeof(FileRecord), SALLOC_RESULTS);
  if (!pTable) return FALSE;
  memmove(pTable + 1, pTable, (size_t)c * sizeof(FileRecord));
  memset(&pTable[0], 0, sizeof(FileRecord));
  memset(&pTable[c + 1], 0, sizeof(FileRecord));
  ps->run.pTable = nullptr;
  ps->pReq->pFileTable = nullptr;
  ps->pResults = pTable;
  ps->pReq->pResultTable = pTable;
  SORTITEM* pItems = ps->pItems;
  if (pItems) {
    FileRecord* pRecs = pTable + 1;
    for (ULONG i = 0; i < c; i++) {
      SetItemWord(pItems, i, WORD_WHO, i);
      SetItemWord(pItems, i, WORD_WHERE, i);
    }
    for (ULONG p = 0; p < c; p++) {
      if ((p & 16383) == 0 && DosStopRequested()) return TRUE;  // the caller looks at the stop
      if (p + CAHEAD < c)
        __builtin_prefetch((const char*)&pItems[pItems[p + CAHEAD].iRec] +
                           WORD_WHERE * sizeof(ULONG));
      if (p + CAHEAD / 2 < c)
        __builtin_prefetch(&pRecs[ItemWord(pItems, pItems[p + CAHEAD / 2].iRec, WORD_WHERE)]);
      ULONG id = pItems[p].iRec;
      ULONG s = ItemWord(pItems, id, WORD_WHERE);
      if (s == p) continue;
      std::swap(pRecs[p], pRecs[s]);
      ULONG idMoved = ItemWord(pItems, p, WORD_WHO);
      SetItemWord(pItems, s, WORD_WHO, idMoved);
      SetItemWord(pItems, idMoved, WORD_WHERE, s);
    }
  }
  cResults = (LONG)c + 1;
  return TRUE;
}

}  // namespace

PCSZ BuildResults(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads) {
  ULONG c = cFiles;
  if (c < CFILES_THREADED) cThreads = 1;
  if (!fDuplicates) return ReorderInPlace(ps) ? nullptr : szErrAllocMemory;
  ORDER o{ps->run.pTable, ps->pItems};
  UCHAR* pbMark = (UCHAR*)SearchAlloc((size_t)c + 1, SALLOC_RESULTS);
  if (!pbMark) return szErrAllocMemory;
  PCSZ pszFail = nullptr;
  try {
    MarkDuplicates(o, c, pbMark, cThreads);
    if (ps->run.fNamesOnly && !DosStopRequested()) {
      bool fDropped = false;
      pszFail = ReadShownStatus(ps->run.pTable, c, pbMark, cThreads, &fDropped);
      if (!pszFail && fDropped && !DosStopRequested()) Regroup(o, c, pbMark);
    }
    if (!pszFail && !DosStopRequested()) {
      ULONG cShown = 0;
      if (ps->pItems) {
        cShown = KeepShownItems(ps, c, pbMark);
        o.pItems = ps->pItems;
      } else {
        for (ULONG i = 0; i < c; i++) cShown += pbMark[i] == MARK_SHOWN;
      }
      ps->pResults =
          (FileRecord*)SearchAlloc(((size_t)cShown + 2) * sizeof(FileRecord), SALLOC_RESULTS);
      if (!ps->pResults) {
        pszFail = szErrAllocMemory;
      } else {
        ps->pReq->pResultTable = ps->pResults;
        cResults = (LONG)CopyShown(o, o.pItems ? cShown : c, pbMark, ps->pResults,
                                   cShown < CFILES_THREADED ? 1 : cThreads) +
                   1;
      }
    }
  } catch (const std::bad_alloc&) {
    pszFail = szErrAllocMemory;
  }
  SearchFree(pbMark);
  return pszFail;
}

namespace {

// Old directory texts to their copies, filled by several threads at once: the first
// thread to meet a text copies it, the others wait for its copy. A copy that failed
// for want of room is marked as such and fails every record of that directory.
class PathCopies {
 public:
  explicit PathCopies(size_t cMax) {
    size_t c = 64;
    while (c < 2 * cMax) c *= 2;
    aSlots_ = std::make_unique<SLOT[]>(c);
    mask_ = c - 1;
  }
  // The copy of pszOld, made in pStore by this call if no thread made it yet; null
  // when there was no room.
  PCSZ Copy(PCSZ pszOld, STRSTORE* pStore) {
    for (size_t i = Hash(pszOld);; i = (i + 1) & mask_) {
      SLOT& slot = aSlots_[i];
      PCSZ pszKey = slot.pszOld.load(std::memory_order_acquire);
      if (!pszKey && slot.pszOld.compare_exchange_strong(pszKey, pszOld)) {
        PCSZ pszNew = StoreString(pStore, pszOld, strlen(pszOld));
        slot.pszNew.store(pszNew ? pszNew : pszFailed, std::memory_order_release);
        return pszNew;
      }
      if (pszKey != pszOld) continue;
      PCSZ pszNew;
      while (!(pszNew = slot.pszNew.load(std::memory_order_acquire))) std::this_thread::yield();
      return pszNew == pszFailed ? nullptr : pszNew;
    }
  }

 private:
  struct SLOT {
    std::atomic<PCSZ> pszOld{nullptr};
    std::atomic<PCSZ> pszNew{nullptr};
  };
  static constexpr PCSZ pszFailed = "";
  size_t Hash(PCSZ psz) const {
    return (size_t)(((uintptr_t)psz * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }
  std::unique_ptr<SLOT[]> aSlots_;
  size_t mask_ = 0;
};

}  // namespace

// In duplicate mode the results show a part of the walked files: their names and
// directories are copied into a store of their own and the run's store, with every
// other name, is released. On a stop or without room the copies join the run's store
// instead, so every string stays valid either way. Each thread copies a part of the
// results into a store of its own; every directory text is copied once.
void KeepShownStrings(SEARCHSTATE* ps) {
  FileRecord* pResults = ps->pResults;
  ULONG c = (ULONG)(cResults - 1);
  ULONG cThreads = c >= CFILES_THREADED ? SearchThreadCount() : 1;
  STRSTORE* pNew = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), 0);
  if (!pNew) return;
  std::atomic<bool> fOk{true};
  std::vector<STRSTORE> stores;
  try {
    stores.resize(cThreads);
    PathCopies paths(std::min<size_t>(c, (size_t)ps->run.cDirs + 1));
    Pieces pieces(c);
    SearchOnThreads(cThreads, [&](ULONG t) {
      STRSTORE* pStore = &stores[t];
      ULONG iBegin, iEnd;
      while (pieces.Next(&iBegin, &iEnd))
        for (ULONG i = iBegin; i < iEnd; i++) {
          if ((i & 16383) == 0 && (DosStopRequested() || !fOk.load(std::memory_order_relaxed)))
            return;
          FileRecord* pRec = &pResults[1 + i];
          if (i + 8 < iEnd) {  // the strings are far apart: fetched ahead
            __builtin_prefetch(pResults[1 + i + 8].szName);
            __builtin_prefetch(pResults[1 + i + 8].szPath);
          }
          PCSZ pszPath = paths.Copy(pRec->szPath, pStore);
          PCSZ pszName = StoreString(pStore, pRec->szName, strlen(pRec->szName));
          if (!pszPath || !pszName) {
            fOk.store(false, std::memory_order_relaxed);
            return;
          }
          pRec->szPath = pszPath;
          pRec->szName = pszName;
        }
    });
  } catch (const std::bad_alloc&) {
    fOk = false;
  }
  for (STRSTORE& store : stores) StoreAdopt(pNew, &store);
  if (fOk.load() && !DosStopRequested()) {
    StoreFree(ps->run.pStore);
    ps->run.pStore = pNew;
  } else {
    StoreAdopt(ps->run.pStore, pNew);
    SearchFree(pNew);
  }
}

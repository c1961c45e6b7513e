// Directory walk: visits one tree depth first through the current directory and
// appends one record per matching file to the file table of the running search.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/search_internal.h"
#include "platform/dos/dirfd.h"

SEARCHRUN* pRunCurrent = nullptr;
void (*pfnSearchEntryHook)(ULONG cEntries) = nullptr;

static std::atomic<ULONG> cFilesProgress{0};
static std::atomic<ULONG> cDirsProgress{0};

void QuerySearchProgress(ULONG* pcFiles, ULONG* pcDirs) {
  if (pcFiles) *pcFiles = cFilesProgress.load(std::memory_order_relaxed);
  if (pcDirs) *pcDirs = cDirsProgress.load(std::memory_order_relaxed);
}

void NoteSearchProgress(ULONG cFilesNow, ULONG cDirsNow) {
  cFilesProgress.store(cFilesNow, std::memory_order_relaxed);
  cDirsProgress.store(cDirsNow, std::memory_order_relaxed);
}

// ---- local time ----------------------------------------------------------------
// localtime_r takes a process-wide lock and searches the zone's transitions on every
// call. Within one UTC day the offset is nearly always constant, so the offset of a
// day is asked once and checked against libc at both ends of the day and every
// hour between (two changes in one day can cancel, as in a zone whose summer time
// lasts some hours of one day; the zone database has no two changes less than days
// apart, and a finer check costs a third of the walk's time); days where a check
// fails (a transition, leap seconds) keep asking libc for every file. A day is
// checked once per process and zone: the checked days are shared by every thread,
// each thread keeps its own copy of the days it met.
#define CDAYSLOTS 4096
#define DAY_EMPTY 0
#define DAY_OFFSET 1
#define DAY_DIRECT 2
#define DAY_CHECKSTEP 3600

typedef struct _DAYSLOT {
  int64_t iDay;
  int32_t lOffset;
  int32_t fState;
} DAYSLOT;

struct _DAYCACHE {
  DAYSLOT aSlots[CDAYSLOTS];
};

// Checked days of the whole process, packed: state in bits 0-1, offset + 2^23 in
// bits 2-25, day + 2^37 in bits 26-63; 0 is empty.
static std::atomic<uint64_t> aDaysChecked[CDAYSLOTS];
static std::mutex mtxDaysZone;
static std::string strDaysZone;  // the TZ the checked days belong to
static bool fDaysZoneSet = false;

DAYCACHE* DayCacheCreate(void) {
  {
    const char* pszTZ = getenv("TZ");
    std::lock_guard<std::mutex> lock(mtxDaysZone);
    if (fDaysZoneSet != (pszTZ != nullptr) || (pszTZ && strDaysZone != pszTZ)) {
      for (std::atomic<uint64_t>& slot : aDaysChecked) slot.store(0, std::memory_order_relaxed);
      fDaysZoneSet = pszTZ != nullptr;
      strDaysZone = pszTZ ? pszTZ : "";
    }
  }
  return (DAYCACHE*)SearchAlloc(sizeof(DAYCACHE), 0);
}

void DayCacheFree(DAYCACHE* pDays) {
  SearchFree(pDays);
}

static int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Calendar date of a day number counted from 1970-01-01.
static void CivilFromDays(int64_t z, int64_t* pYear, unsigned* pMonth, unsigned* pDay) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *pDay = doy - (153 * mp + 2) / 5 + 1;
  *pMonth = mp < 10 ? mp + 3 : mp - 9;
  *pYear = (int64_t)yoe + era * 400 + (*pMonth <= 2);
}

static void BrokenDown(int64_t tLocal, struct tm* ptm) {
  int64_t iDay = FloorDiv(tLocal, 86400);
  int64_t sod = tLocal - iDay * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(iDay, &year, &month, &day);
  memset(ptm, 0, sizeof(*ptm));
  ptm->tm_year = (int)(year - 1900);
  ptm->tm_mon = (int)month - 1;
  ptm->tm_mday = (int)day;
  ptm->tm_hour = (int)(sod / 3600);
  ptm->tm_min = (int)(sod / 60 % 60);
  ptm->tm_sec = (int)(sod % 60);
}

static BOOL SameClock(const struct tm* pA, const struct tm* pB) {
  return pA->tm_year == pB->tm_year && pA->tm_mon == pB->tm_mon && pA->tm_mday == pB->tm_mday &&
         pA->tm_hour == pB->tm_hour && pA->tm_min == pB->tm_min && pA->tm_sec == pB->tm_sec;
}

static BOOL LibcLocal(int64_t t, struct tm* ptm) {
  time_t tt = (time_t)t;
  if ((int64_t)tt != t) return FALSE;
  return localtime_r(&tt, ptm) != nullptr;
}

// Whether libc gives the day the offset lOffset at every check point.
static BOOL DayHasOffset(int64_t iDay, int32_t lOffset) {
  int64_t tFirst = iDay * 86400;
  for (int64_t s = 0; s <= 86400; s += DAY_CHECKSTEP) {
    int64_t t = tFirst + (s < 86400 ? s : 86399);
    struct tm tmLibc, tmCalc;
    if (!LibcLocal(t, &tmLibc) || tmLibc.tm_gmtoff != lOffset) return FALSE;
    BrokenDown(t + lOffset, &tmCalc);
    if (!SameClock(&tmCalc, &tmLibc)) return FALSE;
  }
  return TRUE;
}

static void CheckDay(int64_t iDay, DAYSLOT* pSlot) {
  uint64_t uTag = (uint64_t)(iDay + ((int64_t)1 << 37)) << 26;
  std::atomic<uint64_t>& shared = aDaysChecked[(uint64_t)iDay % CDAYSLOTS];
  uint64_t u = shared.load(std::memory_order_relaxed);
  pSlot->iDay = iDay;
  if (u != 0 && (u & ~(((uint64_t)1 << 26) - 1)) == uTag) {
    pSlot->fState = (int32_t)(u & 3);
    pSlot->lOffset = (int32_t)((int64_t)((u >> 2) & 0xFFFFFF) - ((int64_t)1 << 23));
    return;
  }
  struct tm tmFirst;
  pSlot->fState = DAY_DIRECT;
  pSlot->lOffset = 0;
  if (LibcLocal(iDay * 86400, &tmFirst) && tmFirst.tm_gmtoff > -((int64_t)1 << 23) &&
      tmFirst.tm_gmtoff < ((int64_t)1 << 23) && DayHasOffset(iDay, (int32_t)tmFirst.tm_gmtoff)) {
    pSlot->lOffset = (int32_t)tmFirst.tm_gmtoff;
    pSlot->fState = DAY_OFFSET;
  }
  shared.store(
      uTag | ((uint64_t)(pSlot->lOffset + ((int64_t)1 << 23)) << 2) | (uint64_t)pSlot->fState,
      std::memory_order_relaxed);
}

static BOOL LocalTime(DAYCACHE* pDays, int64_t t, struct tm* ptm) {
  const int64_t tLimit = (int64_t)1 << 40;  // far beyond any real file time
  if (!pDays || t <= -tLimit || t >= tLimit) return LibcLocal(t, ptm);
  int64_t iDay = FloorDiv(t, 86400);
  DAYSLOT* pSlot = &pDays->aSlots[(uint64_t)iDay % CDAYSLOTS];
  if (pSlot->fState == DAY_EMPTY || pSlot->iDay != iDay) CheckDay(iDay, pSlot);
  if (pSlot->fState == DAY_DIRECT) return LibcLocal(t, ptm);
  BrokenDown(t + pSlot->lOffset, ptm);
  return TRUE;
}

// The stamp of a time: its local date and time, or that of the epoch when the time
// cannot be converted or does not fit the record's fields.
void StampTime(DAYCACHE* pDays, int64_t t, CDATE* pDate, CTIME* pTime) {
  struct tm tm;
  BOOL fOk = LocalTime(pDays, t, &tm);
  if (fOk && (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 65535)) fOk = FALSE;
  if (!fOk && !LibcLocal(0, &tm)) BrokenDown(0, &tm);
  pDate->day = (UCHAR)tm.tm_mday;
  pDate->month = (UCHAR)(tm.tm_mon + 1);
  pDate->year = (USHORT)(tm.tm_year + 1900);
  pTime->hours = (UCHAR)tm.tm_hour;
  pTime->minutes = (UCHAR)tm.tm_min;
  pTime->seconds = (UCHAR)tm.tm_sec;
  pTime->ucReserved = 0;
}

ULONG StampFileRecord(const char* pszFullPath, ULONG index) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || index >= pRun->cAlloc) return index;
  FILESTATUS3 fs;
  if (DosQueryPathInfo(pszFullPath, FIL_STANDARD, &fs, sizeof(fs)) != 0) return index;
  FileRecord* pRec = &pRun->pTable[index];
  StampTime(pRun->pDays, fs.mtime, &pRec->cdateCreated, &pRec->ctimeCreated);
  pRec->fid = fs.fid;
  return index + 1;
}

// ---- the walk ------------------------------------------------------------------
// One directory on the way down: the names of its subdirectories still to walk,
// as a range of the shared name stack.
typedef struct _WALKFRAME {
  size_t iNext;
  size_t iEnd;
} WALKFRAME;

typedef struct _WALK {
  SEARCHRUN* pRun;
  const char* pszSpec;
  BOOL fAllNames;  // the file specification matches every name
  ULONG ulDrive;
  GROWBUF level;  // level path "X:\dir" (at a root "X:\")
  GROWBUF full;   // full path of the file being stamped
  GROWBUF names;  // subdirectory names of every open level, each with its terminator
  GROWBUF frames;
} WALK;

static void WalkFail(WALK* pw, PCSZ pszText) {
  if (!pw->pRun->pszFail) pw->pRun->pszFail = pszText;
}

static BOOL WalkStopped(WALK* pw) {
  SEARCHRUN* pRun = pw->pRun;
  if (pRun->pszFail || pRun->fStopped) return TRUE;
  if (DosStopRequested()) {
    pRun->fStopped = TRUE;
    return TRUE;
  }
  return FALSE;
}

typedef enum { LEVEL_FORMED, LEVEL_UNREADABLE, LEVEL_NOMEMORY } LEVELPATH;

// The level path of the current directory, as the file services report it.
static LEVELPATH FormLevelPath(WALK* pw) {
  GROWBUF* pb = &pw->level;
  size_t cbWant = 260;
  for (int iTry = 0; iTry < 8; iTry++) {
    if (!BufReserve(pb, cbWant + 4)) return LEVEL_NOMEMORY;
    ULONG cb = (ULONG)(pb->cbAlloc - 4);
    APIRET rc = DosQueryCurrentDir(pw->ulDrive, pb->pch + 3, &cb);
    if (rc == 0) {
      pb->pch[0] = (char)('@' + pw->ulDrive);
      pb->pch[1] = ':';
      pb->pch[2] = '\\';
      pb->cb = 3 + strlen(pb->pch + 3);
      return LEVEL_FORMED;
    }
    if (rc != ERANGE || cb <= pb->cbAlloc - 4) return LEVEL_UNREADABLE;
    cbWant = cb;
  }
  return LEVEL_UNREADABLE;
}

// Records one file of the current level. FALSE ends the walk (failure raised).
static BOOL RecordFile(WALK* pw, const FILEFINDBUF3* pffb, PCSZ* ppszDirPath) {
  SEARCHRUN* pRun = pw->pRun;
  if (cFiles >= pRun->cAlloc) {
    ULONG cNew = pRun->cAlloc + pRun->cAlloc / 2;
    if (cNew <= pRun->cAlloc) cNew = 0xFFFFFFFEu;  // the count itself is 32-bit
    FileRecord* pNew = nullptr;
    if (cNew > pRun->cAlloc)
      pNew =
          (FileRecord*)SearchRealloc(pRun->pTable, (size_t)cNew * sizeof(FileRecord), SALLOC_GROW);
    if (!pNew) {
      WalkFail(pw, szErrAllocMemory);
      return FALSE;
    }
    memset(pNew + pRun->cAlloc, 0, (size_t)(cNew - pRun->cAlloc) * sizeof(FileRecord));
    pRun->pTable = pNew;
    pRun->cAlloc = cNew;
  }
  BOOL fRoot = pw->level.cb == 3;
  size_t cchName = strlen(pffb->achName);
  if (!*ppszDirPath) {
    // The directory's path is stored once, at its first file, and shared.
    if (!fRoot && !BufAppend(&pw->level, "\\", 1)) goto NoMemory;
    *ppszDirPath = StoreString(pRun->pStore, pw->level.pch, pw->level.cb);
    if (!fRoot) pw->level.cb--;
    if (!*ppszDirPath) goto NoMemory;
  }
  {
    FileRecord* pRec = &pRun->pTable[cFiles];
    pRec->szPath = *ppszDirPath;
    pRec->szName = nullptr;
    pRec->cbFile = pffb->cbFile;

    GROWBUF* pf = &pw->full;
    pf->cb = 0;
    if (!BufAppend(pf, pw->level.pch, pw->level.cb)) goto NoMemory;
    if (!fRoot && !BufAppend(pf, "\\", 1)) goto NoMemory;
    if (!BufAppend(pf, pffb->achName, cchName + 1)) goto NoMemory;

    ULONG cNext = StampFileRecord(pf->pch, cFiles);
    if (cNext != cFiles) {
      pRec->szName = StoreString(pRun->pStore, pffb->achName, cchName);
      if (!pRec->szName) goto NoMemory;
      cFiles = cNext;
    }
  }
  return TRUE;
NoMemory:
  WalkFail(pw, szErrAllocMemory);
  return FALSE;
}

// Reads the current directory once: records its matching files and pushes the names
// of its subdirectories, in the order returned, as a new frame. Files thus come
// before any subdirectory is walked. FALSE ends the walk.
static BOOL ScanLevel(WALK* pw) {
  SEARCHRUN* pRun = pw->pRun;
  WALKFRAME frame;
  frame.iNext = frame.iEnd = pw->names.cb;
  pRun->cDirs++;
  cDirsProgress.store(pRun->cDirs, std::memory_order_relaxed);

  LEVELPATH level = FormLevelPath(pw);
  if (level == LEVEL_NOMEMORY) {
    WalkFail(pw, szErrAllocMemory);
    return FALSE;
  }
  if (level == LEVEL_FORMED) {
    PCSZ pszDirPath = nullptr;
    FILEFINDBUF3 ffb;
    HDIR hdir = HDIR_CREATE;
    ULONG cFound = 1;
    // One search serves both passes: the services never report hidden or system
    // entries, so the file pass's mask and the subdirectory pass's mask return the
    // same entries, and the file specification is applied here by the same matcher. "*"
    // names every entry like "*.*" and is cheaper to match.
    APIRET rc = DosFindFirst("*", &hdir, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY,
                             &ffb, sizeof(ffb), &cFound, FIL_STANDARD);
    BOOL fOk = TRUE;
    while (rc == 0) {
      pRun->cEntries++;
      if (pfnSearchEntryHook) pfnSearchEntryHook(pRun->cEntries);
      if (WalkStopped(pw)) {
        fOk = FALSE;
        break;
      }
      BOOL fDirAttr =
          ffb.attrFile == FILE_DIRECTORY || ffb.attrFile == (FILE_DIRECTORY | FILE_READONLY);
      if (fDirAttr && ffb.achName[0] != '.') {
        if (!BufAppend(&pw->names, ffb.achName, strlen(ffb.achName) + 1)) {
          WalkFail(pw, szErrAllocMemory);
          fOk = FALSE;
          break;
        }
      }
      if (!(ffb.cbFile == 0 && fDirAttr) &&
          (pw->fAllNames || DosMatchName(pw->pszSpec, ffb.achName))) {
        if (!RecordFile(pw, &ffb, &pszDirPath)) {
          fOk = FALSE;
          break;
        }
      }
      cFound = 1;
      rc = DosFindNext(hdir, &ffb, sizeof(ffb), &cFound);
    }
    if (hdir != HDIR_CREATE) DosFindClose(hdir);
    cFilesProgress.store(cFiles, std::memory_order_relaxed);
    if (!fOk) return FALSE;
  }
  frame.iEnd = pw->names.cb;
  if (!BufAppend(&pw->frames, &frame, sizeof(frame))) {
    WalkFail(pw, szErrAllocMemory);
    return FALSE;
  }
  return TRUE;
}

static BOOL SpecMatchesAll(const char* pszSpec) {
  return strcmp(pszSpec, "*.*") == 0 || strcmp(pszSpec, "*") == 0;
}

// The directory just entered by its name is that name's own directory in its parent,
// not one reached through a symbolic link that took its place after it was listed.
static BOOL EnteredRealDirectory(const char* pszName) {
  ULONG ulDrive = 0;
  std::string strHere;
  if (!DosResolvePath(".", ulDrive, strHere)) return FALSE;
  size_t pos = strHere.rfind('\\');
  std::string strParent = pos == std::string::npos ? std::string() : strHere.substr(0, pos);
  int fdHere = DosOpenDriveDir(ulDrive, strHere, O_PATH);
  int fdParent = fdHere >= 0 ? DosOpenDriveDir(ulDrive, strParent, O_PATH) : -1;
  struct stat stHere, stEntry;
  BOOL fReal = fdParent >= 0 && fstat(fdHere, &stHere) == 0 &&
               fstatat(fdParent, pszName, &stEntry, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(stEntry.st_mode) && stEntry.st_dev == stHere.st_dev &&
               stEntry.st_ino == stHere.st_ino;
  if (fdHere >= 0) close(fdHere);
  if (fdParent >= 0) close(fdParent);
  return fReal;
}

static void WalkFrom(WALK* pw, size_t* pcDepth, GROWBUF* pRel);

void WalkDirectory(const char* pszDir, const char* pszSpec) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || pRun->pszFail || pRun->fStopped) return;
  // A start directory that cannot be entered is walked as an empty one.
  try {
    if (DosSetCurrentDir(pszDir) != 0) return;
  } catch (const std::bad_alloc&) {
    pRun->pszFail = szErrAllocMemory;
    return;
  }

  WALK w;
  memset(&w, 0, sizeof(w));
  w.pRun = pRun;
  w.pszSpec = pszSpec;
  w.fAllNames = SpecMatchesAll(pszSpec);
  DosQueryCurrentDisk(&w.ulDrive, nullptr);
  size_t cDepth = 0;
  GROWBUF rel;
  memset(&rel, 0, sizeof(rel));
  // The file services take memory of their own: when that fails, the walk fails
  // with the text of an allocation, and goes back to the start all the same.
  try {
    WalkFrom(&w, &cDepth, &rel);
  } catch (const std::bad_alloc&) {
    WalkFail(&w, szErrAllocMemory);
  }
  // Back to the start directory, also after a stop or a failure.
  rel.cb = 0;
  BOOL fOk = TRUE;
  for (size_t i = 0; i < cDepth && fOk; i++)
    fOk = i ? BufAppend(&rel, "\\..", 3) : BufAppend(&rel, "..", 2);
  try {
    if (cDepth > 0 && fOk && BufAppend(&rel, "", 1)) DosSetCurrentDir(rel.pch);
  } catch (const std::bad_alloc&) {
    WalkFail(&w, szErrAllocMemory);
  }
  SearchFree(rel.pch);
  SearchFree(w.level.pch);
  SearchFree(w.full.pch);
  SearchFree(w.names.pch);
  SearchFree(w.frames.pch);
}

static void WalkFrom(WALK* pw, size_t* pcDepth, GROWBUF* pRel) {
  WALK& w = *pw;
  GROWBUF& rel = *pRel;
  size_t& cDepth = *pcDepth;

  // cUp: how many levels the current directory lies below the directory of the top
  // frame. Moving to the next subdirectory is one change of directory, ..\..\name,
  // rather than a return to each parent followed by a step down. cDepth: levels below
  // the start directory.
  size_t cUp = 0;
  if (ScanLevel(&w)) {
    while (w.frames.cb > 0) {
      if (WalkStopped(&w)) break;
      WALKFRAME* pTop = (WALKFRAME*)(w.frames.pch + w.frames.cb) - 1;
      if (pTop->iNext == pTop->iEnd) {
        if (w.frames.cb == sizeof(WALKFRAME)) break;
        w.frames.cb -= sizeof(WALKFRAME);
        w.names.cb = pTop[-1].iEnd;
        cUp++;
        continue;
      }
      const char* pszName = w.names.pch + pTop->iNext;
      size_t cchName = strlen(pszName);
      pTop->iNext += cchName + 1;
      rel.cb = 0;
      BOOL fOk = TRUE;
      for (size_t i = 0; i < cUp && fOk; i++) fOk = BufAppend(&rel, "..\\", 3);
      if (!fOk || !BufAppend(&rel, pszName, cchName + 1)) {
        WalkFail(&w, szErrAllocMemory);
        break;
      }
      // A subdirectory that cannot be entered is skipped; we stay where we are.
      if (DosSetCurrentDir(rel.pch) != 0) continue;
      cDepth = cDepth - cUp + 1;
      cUp = 0;
      // Swapped for a link since it was listed: left at once, never walked.
      if (!EnteredRealDirectory(pszName)) {
        cUp = 1;
        continue;
      }
      if (!ScanLevel(&w)) break;
    }
  }
}

// Directory walk: visits one tree depth first through the current directory and
// appends one record per matching file to the file table of the running search.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/search_internal.h"
#include "platform/dos/name_rule.h"
#include "platform/dos/tree.h"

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
  size_t cDepthLevel;  // levels below the start of the directory being read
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

// The current directory opened for reading the kinds of its entries, when the run
// keeps some kinds only (else -1; -1 also when it cannot be opened: then no file of
// it is kept).
static int OpenLevelForKinds(const SEARCHRUN* pRun) {
  if (!pRun->flTypes) return -1;
  ULONG ulDrive = 0;
  std::string strHere;
  if (!DosResolvePath(".", ulDrive, strHere)) return -1;
  return TreeOpenDrive(ulDrive, strHere, TREE_LOOKUP);
}

static BOOL KindOfEntryWanted(const SEARCHRUN* pRun, int fd, const char* pszName) {
  if (!pRun->flTypes) return TRUE;
  TREESTAT ts;
  return fd >= 0 && TreeStat(fd, pszName, &ts) == 0 && KindWanted(pRun->flTypes, ts.kind);
}

// Reads the current directory once: records its matching files and pushes the names
// of its subdirectories, in the order returned, as a new frame. Files thus come
// before any subdirectory is walked. FALSE ends the walk.
static BOOL ScanLevel(WALK* pw) {
  SEARCHRUN* pRun = pw->pRun;
  WALKFRAME frame;
  frame.iNext = frame.iEnd = pw->names.cb;
  pRun->cDirs++;
  NoteSearchDirs(pRun->cDirs);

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
    // ENOENT: nothing (left) to list; anything else kept the folder from being read.
    if (rc != 0 && rc != ENOENT) NoteUnreadable(pRun, pw->level.pch, (int)rc);
    int fdKinds = rc == 0 ? OpenLevelForKinds(pRun) : -1;
    BOOL fOk = TRUE;
    while (rc == 0) {
      pRun->cEntries++;
      SearchNoteEntry(pRun->cEntries);
      if (WalkStopped(pw)) {
        fOk = FALSE;
        break;
      }
      BOOL fDirAttr =
          ffb.attrFile == FILE_DIRECTORY || ffb.attrFile == (FILE_DIRECTORY | FILE_READONLY);
      // The run's depth: the entries of a subdirectory lie two levels below this one's.
      BOOL fWithin = !pRun->ulMaxDepth || pw->cDepthLevel + 2 <= pRun->ulMaxDepth;
      if (fDirAttr && (ffb.achName[0] != '.' || (pRun->fHidden && !TreeIsDots(ffb.achName))) &&
          fWithin && !NameExcluded(pRun, ffb.achName)) {
        if (!BufAppend(&pw->names, ffb.achName, strlen(ffb.achName) + 1)) {
          WalkFail(pw, szErrAllocMemory);
          fOk = FALSE;
          break;
        }
      }
      if (!(ffb.cbFile == 0 && fDirAttr) &&
          (pw->fAllNames || DosMatchName(pw->pszSpec, ffb.achName)) &&
          !(pRun->cExclude && NameExcluded(pRun, ffb.achName)) && SizeWanted(pRun, ffb.cbFile) &&
          KindOfEntryWanted(pRun, fdKinds, ffb.achName)) {
        if (!RecordFile(pw, &ffb, &pszDirPath)) {
          fOk = FALSE;
          break;
        }
      }
      cFound = 1;
      rc = DosFindNext(hdir, &ffb, sizeof(ffb), &cFound);
    }
    if (hdir != HDIR_CREATE) DosFindClose(hdir);
    if (fdKinds >= 0) TreeClose(fdKinds);
    NoteSearchFiles(cFiles);
    if (!fOk) return FALSE;
  }
  frame.iEnd = pw->names.cb;
  if (!BufAppend(&pw->frames, &frame, sizeof(frame))) {
    WalkFail(pw, szErrAllocMemory);
    return FALSE;
  }
  return TRUE;
}

// The directory just entered by its name is that name's own directory in its parent,
// not one reached through a symbolic link that took its place after it was listed.
static BOOL EnteredRealDirectory(const char* pszName) {
  ULONG ulDrive = 0;
  std::string strHere;
  if (!DosResolvePath(".", ulDrive, strHere)) return FALSE;
  size_t pos = strHere.rfind('\\');
  std::string strParent = pos == std::string::npos ? std::string() : strHere.substr(0, pos);
  int fdHere = TreeOpenDrive(ulDrive, strHere, TREE_LOOKUP);
  int fdParent = fdHere >= 0 ? TreeOpenDrive(ulDrive, strParent, TREE_LOOKUP) : -1;
  TREESTAT tsHere, tsEntry;
  BOOL fReal = fdParent >= 0 && TreeStat(fdHere, ".", &tsHere) == 0 &&
               TreeStat(fdParent, pszName, &tsEntry) == 0 && tsEntry.fDir &&
               tsEntry.fid.ulDev == tsHere.fid.ulDev && tsEntry.fid.ullIno == tsHere.fid.ullIno;
  TreeClose(fdHere);
  TreeClose(fdParent);
  return fReal;
}

static void WalkFrom(WALK* pw, size_t* pcDepth, GROWBUF* pRel);

// Reports subdirectory pszName of the folder cUp levels above the one last read.
static void NoteUnentered(WALK* pw, size_t cUp, const char* pszName, int iErrno) {
  if (!pw->pRun->pfnUnreadable) return;
  std::string strPath(pw->level.pch, pw->level.cb);
  for (size_t i = 0; i < cUp; i++) strPath.erase(strPath.rfind('\\'));
  if (strPath.empty() || strPath.back() != '\\') strPath += '\\';
  strPath += pszName;
  NoteUnreadable(pw->pRun, strPath.c_str(), iErrno);
}

void WalkDirectory(const char* pszDir, const char* pszSpec) {
  SEARCHRUN* pRun = pRunCurrent;
  if (!pRun || pRun->pszFail || pRun->fStopped) return;
  // A start directory that cannot be entered is walked as an empty one.
  try {
    if (APIRET rc = DosSetCurrentDir(pszDir)) return NoteUnreadable(pRun, pszDir, (int)rc);
  } catch (const std::bad_alloc&) {
    pRun->pszFail = szErrAllocMemory;
    return;
  }

  WALK w;
  memset(&w, 0, sizeof(w));
  w.pRun = pRun;
  w.pszSpec = pszSpec;
  w.fAllNames = NameSpecMatchesAll(pszSpec);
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
      if (APIRET rc = DosSetCurrentDir(rel.pch)) {
        NoteUnentered(&w, cUp, pszName, (int)rc);
        continue;
      }
      cDepth = cDepth - cUp + 1;
      cUp = 0;
      w.cDepthLevel = cDepth;
      // Swapped for a link since it was listed: left at once, never walked.
      if (!EnteredRealDirectory(pszName)) {
        cUp = 1;
        // The level path follows the current directory, for the paths reported.
        if (FormLevelPath(&w) == LEVEL_NOMEMORY) {
          WalkFail(&w, szErrAllocMemory);
          break;
        }
        continue;
      }
      if (!ScanLevel(&w)) break;
    }
  }
}

// Internals of the search engine shared by its own files (and the tests). Not for the
// dialogs or korvel-find: they use search.h, search_progress.h and count_line.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/day_cache.h"
#include "engine/search.h"
#include "engine/search_hooks.h"
#include "engine/search_progress.h"
#include "platform/dos/name_rule.h"

// ---- shared by the engine's files ------------------------------------------------
typedef struct _STRBLOCK STRBLOCK;
typedef struct _STRSTORE {
  STRBLOCK* pHead;
  char* pchFree;
  size_t cbLeft;
  size_t cbReady;  // of cbLeft, the bytes whose pages are present already
} STRSTORE;

// A file of a walk of names only (duplicate mode): what the sort and the grouping
// need, in 12 bytes. The rest of a record is read for the shown files alone.
#pragma pack(push, 4)
typedef struct _NAMEREC {
  PCSZ szName;
  ULONG iDir;  // its directory: the run's ppszDirs[iDir]
} NAMEREC;
#pragma pack(pop)

// The names of a table as the sort and the grouping read them, whichever of the two
// tables it is (both records begin with the name).
class NAMEVIEW {
 public:
  NAMEVIEW(const FileRecord* p) : pb_((char*)p), cb_(sizeof(FileRecord)) {}
  NAMEVIEW(const NAMEREC* p) : pb_((char*)p), cb_(sizeof(NAMEREC)) {}
  // Copied, for a name of the table of names may lie off an 8-byte boundary.
  PCSZ Name(ULONG i) const {
    PCSZ psz;
    memcpy(&psz, pb_ + (size_t)i * cb_, sizeof(psz));
    return psz;
  }
  void SetName(ULONG i, PCSZ psz) const { memcpy(pb_ + (size_t)i * cb_, &psz, sizeof(psz)); }
  const void* Record(ULONG i) const { return pb_ + (size_t)i * cb_; }

 private:
  char* pb_;
  size_t cb_;
};
static_assert(offsetof(FileRecord, szName) == 0 && offsetof(NAMEREC, szName) == 0);

#define CDIRPATHS_FIRST 1024

typedef struct _SEARCHRUN {
  FileRecord* pTable;  // the file table; cFiles records in use
  // Instead, in a run of names only (fNamesOnly): a name and a directory per file,
  // and the paths of those directories.
  NAMEREC* pNameTable;
  ULONG cAlloc;    // the capacity of the one in use
  PCSZ* ppszDirs;  // CDIRPATHS_FIRST at first; grows by doubling
  ULONG cDirPaths, cDirAlloc;
  STRSTORE* pStore;   // names and directory paths of this run
  DAYCACHE* pDays;    // UTC offsets by day, or null (then every stamp asks libc)
  BOOL fReference;    // the sequential walk, and one thread for every step
  ULONG cThreads;     // threads of the walk, the sort and the extraction
  BOOL fNamesOnly;    // record names only: the status of the shown files is read later
  BOOL fNoStatus;     // nobody uses a file's status: it is not read (a path list)
  BOOL fDiskThreads;  // the walk may take more threads while it reads from the disk
  PCSZ pszFail;       // failure text raised inside the walk
  BOOL fStopped;      // a stop was requested; unwind, post nothing
  ULONG cEntries;     // directory entries seen
  ULONG cDirs;        // directories walked
  BOOL fHidden;       // folders with a leading period are walked too
  PFNUNREADABLE pfnUnreadable;
  void* pvUnreadable;
  ULONG flTypes;                   // WALKTYPE_* bits; zero: every kind
  ULONG ulMaxDepth;                // levels walked (the start's entries are level 1); zero: all
  const char* const* apszExclude;  // names left out, as patterns
  ULONG cExclude;
  BOOL fSizeRange;  // only files of ullMinSize to ullMaxSize bytes are part of the run
  uint64_t ullMinSize;
  uint64_t ullMaxSize;
} SEARCHRUN;

extern SEARCHRUN* pRunCurrent;  // the run of this process's search thread
// Releases the table of names and its directories' list (not their strings).
void FreeNameTable(SEARCHRUN* pRun);
// Passes the walk's counts on to the progress line.
void NoteSearchProgress(ULONG cFiles, ULONG cDirs);
void NoteSearchFiles(ULONG cFiles);
void NoteSearchDirs(ULONG cDirs);

// A folder that could not be entered or read, passed on to the request's callback
// (one call at a time). Errors that mean it is not to be walked anyway (gone, no
// longer a folder, a link or another mount in its place) are not reported.
void NoteUnreadable(SEARCHRUN* pRun, const char* pszPath, int iErrno);
// A start that cannot be walked, passed on whatever the reason (a start the caller
// named that is gone is no folder to skip in silence).
void NoteStartUnreadable(SEARCHRUN* pRun, const char* pszPath, int iErrno);
// Which of the starts are walked, in their order (search_starts.cpp): nonzero for each
// that is walked on its own. A start that is no longer the folder its identity names
// is reported (ESTALE) and not walked. *pfShort: descriptors ran short, the plan is
// not to be trusted.
std::vector<char> PlanStarts(const SEARCHRUN* pRun, const SEARCHSTART* pStarts, ULONG cStarts,
                             BOOL* pfShort);

// Whether a file of kind (as platform/dos/tree.h names it; never a directory or
// unknown) is kept by flTypes.
inline BOOL KindWanted(ULONG flTypes, int kind) {
  static const ULONG aflKind[] = {
      WALKTYPE_FILE, 0, 0, WALKTYPE_LINK, WALKTYPE_PIPE, WALKTYPE_SOCKET, WALKTYPE_BLOCK,
      WALKTYPE_CHAR};
  return !flTypes || (kind >= 0 && kind < 8 && (flTypes & aflKind[kind]));
}

// Whether a file of cb bytes is part of the run.
inline BOOL SizeWanted(const SEARCHRUN* pRun, uint64_t cb) {
  return !pRun->fSizeRange || (cb >= pRun->ullMinSize && cb <= pRun->ullMaxSize);
}

// Whether pszName (a folder's or a file's) is one the run leaves out.
inline BOOL NameExcluded(const SEARCHRUN* pRun, const char* pszName) {
  for (ULONG i = 0; i < pRun->cExclude; i++)
    if (NameMatches(pRun->apszExclude[i], pszName)) return TRUE;
  return FALSE;
}

// Walks one tree into the file table of the running search (search thread only): the
// sequential walk through the current directory, the reference of the parallel one.
void WalkDirectory(const char* pszDir, const char* pszSpec);
// Stamps record index of the running search with the status of the file pszFullPath
// names; index + 1 when it could be read, else index.
ULONG StampFileRecord(const char* pszFullPath, ULONG index);

// Below this many files one thread sorts and extracts as fast as several.
#define CFILES_THREADED 50000

void* SearchAlloc(size_t cb, ULONG flStep);     // zero-filled; null on failure
void* SearchAllocRaw(size_t cb, ULONG flStep);  // not zeroed; null on failure
void* SearchRealloc(void* pv, size_t cb, ULONG flStep);
void SearchFree(void* pv);

// A byte buffer that grows by doubling (allocations of the SALLOC_WALK step).
typedef struct _GROWBUF {
  char* pch;
  size_t cb;
  size_t cbAlloc;
} GROWBUF;
BOOL BufReserve(GROWBUF* pBuf, size_t cbNeed);
BOOL BufAppend(GROWBUF* pBuf, const void* pv, size_t cb);
// Appends cch bytes and keeps a terminator behind them (not counted in cb).
BOOL BufAppendText(GROWBUF* pBuf, const char* pch, size_t cch);
void BufFree(GROWBUF* pBuf);

PCSZ StoreString(STRSTORE* pStore, const char* pch, size_t cch);
void StoreFree(STRSTORE* pStore);
// Moves every string of pFrom into pInto; pFrom is left empty.
void StoreAdopt(STRSTORE* pInto, STRSTORE* pFrom);

// ---- the run's steps (search.cpp, search_sort.cpp, search_shown.cpp) ----------------
struct _SORTITEM;
typedef struct _SEARCHSTATE {
  SEARCHREQUEST* pReq;
  SEARCHRUN run;
  FileRecord* pResults;
  struct _SORTITEM* pItems;  // the sorted order of the file table, or null
  // Under the Unicode rule with pItems: the folded name of each record where it differs
  // (null where the name is compared as it is); malloc'd, freed with FreeFoldedNames.
  char** ppszFolded;
  ULONG cFolded;  // its entries
} SEARCHSTATE;

// The table whose names the sort and the grouping read (the table of names of a walk
// of names only, else the file table).
inline NAMEVIEW TableNames(const SEARCHRUN* pRun) {
  return pRun->pNameTable ? NAMEVIEW(pRun->pNameTable) : NAMEVIEW(pRun->pTable);
}

// Sorts the file table by name into ps->pItems (or, without room for them, the
// records themselves) on run.cThreads threads. A stop sets run.fStopped.
void SortTable(SEARCHSTATE* ps);
void FreeFoldedNames(SEARCHSTATE* ps);
// The results on cThreads threads into a table of their own size (duplicates) or the
// file table itself, reordered (matching mode). With run.fNamesOnly the status of the
// shown files is read first; a file whose status cannot be read, or that became a
// directory, is left out and the groups are formed again. The failure text, or null.
PCSZ BuildResults(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads);
// Copies the strings of the results into a store of their own and drops the rest.
void KeepShownStrings(SEARCHSTATE* ps);

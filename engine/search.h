// The search engine as the program and korvel-find use it: the request block, file
// records and tables, the search thread and its status messages, the failure texts and
// the threads a search takes. (Its progress for a terminal: search_progress.h; the
// count line: count_line.h.)
#pragma once
#include <atomic>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/types.h"

#define MAX_FILES 20000  // first capacity of the file table; it grows beyond

#define UM_OPENSEARCH 5000
#define UM_SEARCHFAILED 5003
#define UM_SEARCHDONE 6000
#define UM_STATUS 6001

#define CCHSTATUS 100
#define CCHFILESPEC 30

// One file found. The strings live in the run's string store (each directory path is
// stored once and shared) and stay valid as long as the result table that holds the
// record. A zero-filled record has null strings and counts as the empty name.
typedef struct _FILERECORD {
  const char* szName;  // name as the directory search returned it, whole
  const char* szPath;  // program form, drive first, always ending in a backslash
  CDATE cdateCreated;  // local date of the last write
  CTIME ctimeCreated;  // local time of the last write
  uint64_t cbFile;
  FILEID fid;  // which file it was: file actions act on it only while it still is
} FILERECORD, FileRecord;

// The kinds of file a search keeps (flTypes): a file is kept when its kind's bit is
// set; zero keeps every kind. Directories are never recorded.
#define WALKTYPE_FILE 0x01
#define WALKTYPE_LINK 0x02
#define WALKTYPE_PIPE 0x04
#define WALKTYPE_SOCKET 0x08
#define WALKTYPE_BLOCK 0x10
#define WALKTYPE_CHAR 0x20

// A folder the walk could not enter or read (the start among them): its path in
// program form and the errno value that said why. Called on the walk's threads, one
// call at a time.
typedef void (*PFNUNREADABLE)(void* pv, const char* pszPath, int iErrno);

// One folder of a search over several starts: its path in program form ("X:\a\b", or
// "X:\" for a root) and its identity when the caller checked it. A start that is no
// longer that folder when the walk comes to it is reported as unreadable with ESTALE.
typedef struct _SEARCHSTART {
  const char* pszPath;
  FILEID fid;
} SEARCHSTART;

typedef struct _SEARCHREQUEST {
  HWND hwndSearch;
  ULONG fAllDrives;
  ULONG fDuplicates;
  char szStatus[CCHSTATUS];  // read it with QuerySearchStatus; the thread writes it
  char szPath[CCHMAXPATH];
  char szFileSpec[CCHFILESPEC];
  SHORT ausDrives[27];
  ULONG cDrives;
  FileRecord* pFileTable;
  FileRecord* pResultTable;
  void* apDriveRecords[27];
  // Nonzero: the sequential walk (WalkDirectory) with the sort and the extraction on
  // one thread, the reference that the default way is measured and tested against.
  ULONG fReferenceWalk;
  // The walk's choices; zero for each is the program's own rule.
  ULONG fHidden;                // also walk folders whose names begin with a period
  PFNUNREADABLE pfnUnreadable;  // null: unreadable folders are skipped in silence
  void* pvUnreadable;
  ULONG flTypes;  // WALKTYPE_* bits of the kinds kept; zero: every kind
  // Levels walked, the start's own entries being level 1; zero: every level.
  ULONG ulMaxDepth;
  // Names of folders (not walked) and files (not kept) left out: patterns matched as
  // the file specification is. The strings stay the caller's for the run.
  const char* const* apszExclude;
  ULONG cExclude;
  // Which names are the same: NAMERULE_ASCII (0, the program's own) or NAMERULE_UNICODE
  // (platform/dos/name_rule.h).
  ULONG ulNameRule;
  // Several starts, walked in this order into one set of results (cStarts 0: szPath on
  // the current drive). A start that is an earlier one's folder again (by its identity),
  // or that another start's walk reaches, is walked once, as part of that walk. The
  // array and its strings stay the caller's for the run.
  const SEARCHSTART* pStarts;
  ULONG cStarts;
  // Nonzero: a file of fewer than ullMinSize or more than ullMaxSize bytes (a link's
  // own size) is no part of the search, as if it were not there.
  ULONG fSizeRange;
  uint64_t ullMinSize;
  uint64_t ullMaxSize;
  // Nonzero: the caller uses the names and paths of the results only, so the default
  // walk reads no file's status for them (size, time and identity stay zero). Ignored
  // with fSizeRange, which needs the sizes.
  ULONG fNoStatus;
} SEARCHREQUEST;

extern ULONG cFiles;   // records in the file table of the current run
extern LONG cResults;  // one more than the number of results

// Stack that the search thread asks for (the services give at least their minimum).
#define CB_SEARCH_STACK 90000
// Thread body: start with DosCreateThread(&tid, SearchThread, &request, 0, CB_SEARCH_STACK).
void SearchThread(void* pRequest);
// Orders names byte by byte with A-Z folded to a-z, bytes unsigned, a prefix first
// (the rule of platform/dos/name_rule.h).
int CompareFileNames(const FileRecord* pA, const FileRecord* pB);
// The same order under a request's rule of names (ulNameRule).
int CompareFileNamesUnder(ULONG ulRule, const FileRecord* pA, const FileRecord* pB);

// The texts a run fails with, shown as they are (szStatus with UM_SEARCHFAILED).
extern const char szErrAccessDrive[];    // "Error Accessing Drive "
extern const char szErrAllocMemory[];    // "Error Allocating Memory "
extern const char szErrReallocMemory[];  // "Error   Reallocating Memory "
// A text without its trailing blanks, for a line of its own on a terminal.
inline std::string_view SearchTextTrimmed(const char* pszText) {
  std::string_view sv(pszText);
  while (!sv.empty() && sv.back() == ' ') sv.remove_suffix(1);
  return sv;
}

// Threads of the walk and the sort: 0 picks one per processor this process may use
// (at most 16), and the walk more while it waits for the disk. Set by
// korvel-find's benchmark option; a run reads it as it starts.
extern std::atomic<ULONG> cSearchThreadsWanted;
// The threads a run started now takes (cSearchThreadsWanted, cut to what the
// processors and the address space allow).
ULONG SearchThreadCount(void);

// The identity of the current directory of the current drive, for a SEARCHSTART; FALSE
// when it cannot be read.
BOOL QueryCurrentFolderId(FILEID* pfid);

// Copies szStatus under the lock that the search thread writes it with.
void QuerySearchStatus(const SEARCHREQUEST* pReq, char* pszBuf, ULONG cbBuf);
// Sets szStatus under that lock (the dialog's "Search Canceled.. ").
void SetSearchStatus(SEARCHREQUEST* pReq, const char* pszText);
// Releases the result table of the last successful run and its strings (safe to call
// twice; the second call does nothing). Sets pResultTable to null and cResults to 0.
void FreeResultTable(SEARCHREQUEST* pReq);

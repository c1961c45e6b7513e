// Internals of the search engine shared by its own files, korvel-find's progress
// line and the tests' hooks. Not for the dialogs.
#pragma once
#include <atomic>

#include "engine/day_cache.h"
#include "engine/search.h"

// Steps whose allocations a test can make fail (bits of flSearchFailAlloc).
#define SALLOC_FILETABLE 0x01  // the first file table
#define SALLOC_GROW 0x02       // growing the file table past its capacity
#define SALLOC_SHRINK 0x04     // shrinking the file table after the walk
#define SALLOC_RESULTS 0x08    // the result table
#define SALLOC_RESIZE 0x10     // the final resize of the result table
#define SALLOC_STRINGS 0x20    // a block of the string store
#define SALLOC_WALK 0x40       // the walk's own stacks

extern std::atomic<ULONG> flSearchFailAlloc;
// Called on the search thread at every directory entry with the number of entries
// seen so far in this run (tests stop a run at a chosen moment through it).
extern void (*pfnSearchEntryHook)(ULONG cEntries);
// Called on the search thread right after a status or failure text was written and
// before its message is posted (tests check texts and order without racing the run).
extern void (*pfnSearchReportHook)(ULONG msg, PCSZ pszStatus);
// Blocks the engine holds right now (tables, string blocks, walk stacks).
extern std::atomic<long> cSearchBlocks;

// Progress of the running walk, readable from any thread.
void QuerySearchProgress(ULONG* pcFiles, ULONG* pcDirs);
void NoteSearchProgress(ULONG cFiles, ULONG cDirs);

// ---- shared by the engine's files ------------------------------------------------
typedef struct _STRBLOCK STRBLOCK;
typedef struct _STRSTORE {
  STRBLOCK* pHead;
  char* pchFree;
  size_t cbLeft;
  size_t cbReady;  // of cbLeft, the bytes whose pages are present already
} STRSTORE;

typedef struct _SEARCHRUN {
  FileRecord* pTable;  // the file table; cFiles records in use
  ULONG cAlloc;        // its capacity
  STRSTORE* pStore;    // names and directory paths of this run
  DAYCACHE* pDays;     // UTC offsets by day, or null (then every stamp asks libc)
  BOOL fNamesOnly;     // record names only: the status of the shown files is read later
  PCSZ pszFail;        // failure text raised inside the walk
  BOOL fStopped;       // a stop was requested; unwind, post nothing
  ULONG cEntries;      // directory entries seen
  ULONG cDirs;         // directories walked
} SEARCHRUN;

extern SEARCHRUN* pRunCurrent;  // the run of this process's search thread

// Below this many files one thread sorts and extracts as fast as several.
#define CFILES_THREADED 50000

// The texts a run fails with, shown as they are.
extern const char szErrAccessDrive[];    // "Error Accessing Drive "
extern const char szErrAllocMemory[];    // "Error Allocating Memory "
extern const char szErrReallocMemory[];  // "Error   Reallocating Memory "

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
} SEARCHSTATE;

// Sorts the file table by name into ps->pItems (or, without room for them, the
// records themselves). A stop sets run.fStopped.
void SortTable(SEARCHSTATE* ps);
// The results of the sequential reference: every shown record of the sorted table
// copied into ps->pResults (cFiles + 1 records), on one thread.
void ExtractReference(SEARCHSTATE* ps, BOOL fDuplicates);
// The results on cThreads threads into a table of their own size (duplicates) or the
// file table itself, reordered (matching mode). With run.fNamesOnly the status of the
// shown files is read first; a file whose status cannot be read, or that became a
// directory, is left out and the groups are formed again. The failure text, or null.
PCSZ BuildResults(SEARCHSTATE* ps, BOOL fDuplicates, ULONG cThreads);
// Copies the strings of the results into a store of their own and drops the rest.
void KeepShownStrings(SEARCHSTATE* ps);

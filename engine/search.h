// The search engine: request block, file records and tables, directory walk and the
// search thread with its sort, duplicate extraction and status messages.
#pragma once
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
} SEARCHREQUEST;

extern ULONG cFiles;   // records in the file table of the current run
extern LONG cResults;  // one more than the number of results

// Stack that the search thread asks for (the services give at least their minimum).
#define CB_SEARCH_STACK 90000
// Thread body: start with DosCreateThread(&tid, SearchThread, &request, 0, CB_SEARCH_STACK).
void SearchThread(void* pRequest);
// Orders names byte by byte with A-Z folded to a-z, bytes unsigned, a prefix first.
int CompareFileNames(const FileRecord* pA, const FileRecord* pB);
// Walks one tree into the file table of the running search (search thread only).
void WalkDirectory(const char* pszDir, const char* pszSpec);
ULONG StampFileRecord(const char* pszFullPath, ULONG index);

// Copies szStatus under the lock that the search thread writes it with.
void QuerySearchStatus(const SEARCHREQUEST* pReq, char* pszBuf, ULONG cbBuf);
// Sets szStatus under that lock (the dialog's "Search Canceled.. ").
void SetSearchStatus(SEARCHREQUEST* pReq, const char* pszText);
// Releases the result table of the last successful run and its strings (safe to call
// twice; the second call does nothing). Sets pResultTable to null and cResults to 0.
void FreeResultTable(SEARCHREQUEST* pReq);

// Content classes of the name groups of a published duplicate search: which members
// of each group of equal names hold byte-identical files. Cheapest first: different
// sizes differ; two names of one file (same device and inode) are one file, read
// once; then the first and last 4 KiB; then the rest, chunk by chunk, each byte read
// once, a file dropped at its first difference. "Identical" is said only after every
// byte was compared. Large sets of equal size are first told apart by hashes, and
// their bytes compared all the same.
#pragma once
#include "engine/search.h"

// What became of a row.
#define CONTENT_COMPARED 0    // in a class (iClass), maybe alone in it
#define CONTENT_UNREADABLE 1  // could not be opened or read: bErr tells why
#define CONTENT_CHANGED 2     // changed while it was read, or since it was listed
#define CONTENT_SPECIAL 3     // no regular file (link, FIFO, socket, device): never opened

// fsFlags
#define CONTENTF_GROUP_START 0x01  // the first row of its name group
#define CONTENTF_CLASS_START 0x02  // the first row of its class
#define CONTENTF_IDENTICAL 0x04    // its class holds two files or more, all the same bytes
#define CONTENTF_LINK 0x08         // a further name of a file that a row above names

// One per row of the result table, 16 bytes.
typedef struct _CONTENTENTRY {
  ULONG iGroup;  // 1 .. in output order
  ULONG iClass;  // 1 .. within its group, in order of the rows; 0 when not compared
  ULONG iFile;   // 1 .. within its group: rows with the same number name one file
  UCHAR bState;  // CONTENT_*
  UCHAR bErr;    // errno value of CONTENT_UNREADABLE (and of a failed status read)
  USHORT fsFlags;
} CONTENTENTRY;

typedef struct _CONTENTRUN {
  ULONG cThreads;                 // readers on solid-state storage (fewer on rotating disks)
  BOOL (*pfnStop)(void* pvStop);  // asked between reads; TRUE ends the run
  void* pvStop;
} CONTENTRUN;

// Splits every name group of pReq's result table (duplicate mode) into content classes:
// pEntries[1 .. cResults - 1] are filled, and the rows of each group are put in the
// order of their classes (the rows not compared last), the table's rows with them.
// 0, ECANCELED when stopped (the table's rows may then be in any order within their
// groups), or ENOMEM.
APIRET ContentCompare(SEARCHREQUEST* pReq, CONTENTENTRY* pEntries, const CONTENTRUN* pRun);

// Files finished and bytes read so far by the running comparison (any thread).
void QueryContentProgress(ULONG* pcFiles, ULONG* pcTotal, uint64_t* pcbRead);

// The engine's test seams: built only into korvel_engine_testing (compile definition
// KORVEL_ENGINE_TESTING), which only tests link; korvel and korvel-find carry none.
// The engine's files reach them through the inline functions below, which are empty
// in the shipped build.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/search.h"

// Steps whose allocations a test can make fail (bits of flSearchFailAlloc).
#define SALLOC_FILETABLE 0x01  // the first file table
#define SALLOC_GROW 0x02       // growing the file table past its capacity
#define SALLOC_SHRINK 0x04     // shrinking the file table after the walk
#define SALLOC_RESULTS 0x08    // the result table
#define SALLOC_RESIZE 0x10     // the final resize of the result table
#define SALLOC_STRINGS 0x20    // a block of the string store
#define SALLOC_WALK 0x40       // the walk's own stacks

#ifdef KORVEL_ENGINE_TESTING
extern std::atomic<ULONG> flSearchFailAlloc;
// Called on the search thread at every directory entry with the number of entries
// seen so far in this run (tests stop a run at a chosen moment through it).
extern void (*pfnSearchEntryHook)(ULONG cEntries);
// Called on the search thread right after a status or failure text was written and
// before its message is posted, and with UM_SEARCHDONE and a null text right before
// that post (tests check texts and order, and stop a run at exact moments).
extern void (*pfnSearchReportHook)(ULONG msg, PCSZ pszStatus);
// Called on the search thread as each step of a run begins (SEARCHSTEP_*), also where
// no text is written; tests stop a run at exact moments through it.
extern void (*pfnSearchStepHook)(ULONG ulStep);
// Blocks the engine holds right now (tables, string blocks, walk stacks).
extern std::atomic<long> cSearchBlocks;
// Directories opened part by part from the start directory, because their parent's
// descriptor was not kept: counted for the tests of the descriptor budget.
extern std::atomic<ULONG> cSearchOpensByParts;
// Called on a reader thread of the content comparison after each piece read of a
// file, with its record and the offset after the piece.
extern void (*pfnContentReadHook)(const FileRecord* pRec, uint64_t offEnd);
// True: the walk's threads held back for the disk join from the start, on a warm tree
// too. cSearchDiskThreadsJoined counts the walks in which they joined.
extern std::atomic<bool> fSearchDiskThreadsAtOnce;
extern std::atomic<ULONG> cSearchDiskThreadsJoined;
#endif

// The steps of a run that pfnSearchStepHook is told of, in their order.
#define SEARCHSTEP_WALK 1     // the walk begins (after "Locating ...")
#define SEARCHSTEP_SORT 2     // the sort begins (after "SORTING !!!!!")
#define SEARCHSTEP_GROUP 3    // which records are shown (duplicate mode)
#define SEARCHSTEP_STATUS 4   // the status read of the shown files (duplicate mode)
#define SEARCHSTEP_EXTRACT 5  // the result table is filled
#define SEARCHSTEP_STRINGS 6  // the results' strings are kept apart (duplicate mode)

// ---- used by the engine's files ------------------------------------------------------
inline bool SearchFailsStep(ULONG flStep) {
#ifdef KORVEL_ENGINE_TESTING
  return flStep != 0 && (flSearchFailAlloc.load(std::memory_order_relaxed) & flStep) != 0;
#else
  (void)flStep;
  return false;
#endif
}

inline void SearchCountBlocks(long c) {
#ifdef KORVEL_ENGINE_TESTING
  cSearchBlocks.fetch_add(c, std::memory_order_relaxed);
#else
  (void)c;
#endif
}

// Whether an entry hook is installed: the walks count entries for it only then.
inline bool SearchEntryHooked(void) {
#ifdef KORVEL_ENGINE_TESTING
  return pfnSearchEntryHook != nullptr;
#else
  return false;
#endif
}

inline void SearchNoteEntry(ULONG cEntries) {
#ifdef KORVEL_ENGINE_TESTING
  if (pfnSearchEntryHook) pfnSearchEntryHook(cEntries);
#else
  (void)cEntries;
#endif
}

inline void SearchNoteReport(ULONG msg, PCSZ pszStatus) {
#ifdef KORVEL_ENGINE_TESTING
  if (pfnSearchReportHook) pfnSearchReportHook(msg, pszStatus);
#else
  (void)msg;
  (void)pszStatus;
#endif
}

inline void SearchNoteStep(ULONG ulStep) {
#ifdef KORVEL_ENGINE_TESTING
  if (pfnSearchStepHook) pfnSearchStepHook(ulStep);
#else
  (void)ulStep;
#endif
}

inline void SearchCountOpenByParts(void) {
#ifdef KORVEL_ENGINE_TESTING
  cSearchOpensByParts.fetch_add(1, std::memory_order_relaxed);
#endif
}

inline void SearchNoteContentRead(const FileRecord* pRec, uint64_t offEnd) {
#ifdef KORVEL_ENGINE_TESTING
  if (pfnContentReadHook) pfnContentReadHook(pRec, offEnd);
#else
  (void)pRec;
  (void)offEnd;
#endif
}

inline bool SearchDiskThreadsAtOnce(void) {
#ifdef KORVEL_ENGINE_TESTING
  return fSearchDiskThreadsAtOnce.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

inline void SearchCountDiskThreadsJoined(void) {
#ifdef KORVEL_ENGINE_TESTING
  cSearchDiskThreadsJoined.fetch_add(1, std::memory_order_relaxed);
#endif
}

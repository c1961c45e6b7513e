// The parallel walk's own parts, shared by its files: node storage (walk_nodes.cpp),
// descriptors (walk_fds.cpp), the task queue (walk_tasks.cpp), reading one directory
// (walk_scan.cpp) and the walk with its final pass (walk_parallel.cpp).
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/walk_parallel.h"

namespace pwalk {

const size_t CB_DENTS = 128 * 1024;
const ULONG C_SLICE = 1024;              // status reads per task in a huge directory
const size_t CB_CHUNK = 1u << 20;        // records are carved from chunks this large
const size_t CB_NODEBLOCK = 256 * 1024;  // mapped, like the record chunks

struct WALKCTX;

// One directory to walk or walked. Nodes live until the walk ends.
struct WALKNODE {
  WALKNODE* pParent;
  WALKNODE* pFirstChild;  // subdirectories in the order the directory was read
  WALKNODE* pNextSibling;
  FileRecord* pRecs;     // a slot per candidate; szName stays null when it is no record
  PCSZ* pNames;          // instead, in a walk of names only: a name per candidate, or null
  struct CHUNK* pChunk;  // where the slots are
  ULONG cSlots;
  ULONG cchLevel;            // length of the level path, set by the final pass
  ULONG cDepth;              // levels below the start
  std::atomic<ULONG> cRecs;  // slots that hold a record (their name is set)
  USHORT cchName;
  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
};

// A file that may be recorded: its name in the listing's buffer, and its status when
// the listing already had to read it.
struct CAND {
  uint32_t offName;
  uint16_t cchName;
  uint8_t fKnown;
  uint8_t fDir;
  uint64_t cb;
  int64_t mtime;
  FILEID fid;
};

// The candidates of a huge directory, shared by its slice tasks.
struct SLICEDLIST {
  WALKNODE* pNode;
  char* pchNames;
  CAND* pCands;
  std::atomic<ULONG> cSlicesLeft;
};

struct TASK {
  WALKNODE* pNode;
  SLICEDLIST* pList;  // null: read pNode; else read the status of candidates iBegin..iEnd
  ULONG iBegin, iEnd;
};

// A directory a thread opened and keeps open: the last ones it read, each below the
// one before, so that the next one below them is opened from the nearest.
struct HELDDIR {
  WALKNODE* pn;
  int fd;
};
const ULONG CHELDMAX = 8;

const size_t CB_PAGE = 65536;  // slots go back to the system in pieces this large
struct CHUNK {
  CHUNK* pNext;
  size_t cbMap;
  size_t cLive;  // slots handed out and not yet copied into the file table
  // Of a shared chunk: the bytes of such slots in each page, so that a page goes back
  // to the system as soon as its slots are copied. Counted down by the threads that
  // copy (atomically), counted up by the chunk's one walking thread.
  uint32_t acbLive[CB_CHUNK / CB_PAGE];
};

struct WORKER {
  WALKCTX* pc = nullptr;
  STRSTORE store{};  // names recorded by this thread
  char* pDents = nullptr;
  GROWBUF names{}, cands{}, chain{};
  char* pNodeFree = nullptr;
  size_t cbNodeLeft = 0;
  void* pNodeBlocks = nullptr;  // list of node blocks, first word links them
  CHUNK* pChunks = nullptr;     // every chunk, to unmap at the end
  CHUNK* pChunkCur = nullptr;   // the shared chunk that slots are carved from now
  char* pChunkFree = nullptr;
  size_t cbChunkLeft = 0;
  HELDDIR aHeld[CHELDMAX];
  ULONG cHeld = 0;
  DAYCACHE* pDays = nullptr;  // optional: without it every stamp asks libc
  ULONG cEntries = 0;
  ULONG cDirs = 0;
  uint64_t cRecorded = 0;
  uint64_t cNoted = 0;       // of cRecorded, passed on to the progress line
  bool fDiskThread = false;  // waits until the walk reads from the disk (WALKCTX)
};

struct WALKCTX {
  SEARCHRUN* pRun = nullptr;
  const char* pszSpec = nullptr;
  bool fAllNames = false;
  bool fNamesOnly = false;          // no status read for files whose type the listing gives
  bool fNoStatus = false;           // none later either: the names are all that is used
  int fdRoot = -1;                  // the start directory, for opening part by part
  bool fShortReadEnds = false;      // the walk's one file system ends listings early
  bool fHidden = false;             // folders with a leading period are walked too
  ULONG flTypes = 0;                // the kinds of file kept (WALKTYPE_*), zero: every kind
  const GROWBUF* pLevel = nullptr;  // the start's level path, for the folders reported
  std::mutex mtx;
  std::condition_variable cv;
  std::vector<TASK> queue;
  ULONG cBusy = 0;  // tasks being run
  bool fDone = false;
  // Threads beyond one a processor, held back until the walk is seen to read from
  // the disk (a cold cache): then a thread that waits for it leaves its processor to
  // another, and the reads overlap. A warm walk runs on one thread a processor.
  ULONG cDiskThreads = 0;
  bool fDiskThreadsOn = false;     // under mtx
  std::condition_variable cvDisk;  // where the held-back threads wait
  uint64_t cBlocksBefore = 0;      // TreeBlocksRead() as the walk began
  ULONG cSinceLook = 14;           // tasks taken since the last look (the first: soon)
  std::atomic<bool> fStop{false};
  std::atomic<PCSZ> pszFail{nullptr};
  std::atomic<ULONG> cEntriesShared{0};
  std::atomic<ULONG> cHeldMax{CHELDMAX};           // directories each thread keeps open
  const void* pStopToken = nullptr;                // the search thread's stop request
  std::atomic<ULONG> cFilesSeen{0}, cDirsSeen{0};  // for the progress line
};

// ---- storage (walk_nodes.cpp) ----------------------------------------------------
// Mapped memory, so that it goes back to the system when unmapped or released.
void* MapBlock(size_t cb);
WALKNODE* NewNode(WORKER* pw, WALKNODE* pParent, const char* pchName, size_t cchName);
// c record slots of cbSlot bytes for one directory, from the thread's current chunk.
void* NewSlots(WORKER* pw, ULONG c, size_t cbSlot, CHUNK** ppChunk);
// The slots of pn are in the file table now: their pages may go back to the system.
void ReleaseSlots(WALKNODE* pn);
void FreeWorker(WORKER* pw);

// ---- descriptors (walk_fds.cpp) ---------------------------------------------------
// The directory of pn opened for reading by this thread, which keeps it among its held
// ones (the caller does not close it); waits while descriptors are short. -errno when
// it is not to be walked.
int OpenNodeDir(WORKER* pw, WALKNODE* pn);
// Closes the thread's held directories.
void CloseHeld(WORKER* pw);

// ---- tasks (walk_tasks.cpp) -------------------------------------------------------
// Raises the walk's failure (the first one counts) and stops every thread.
void FailWalk(WALKCTX* pc, PCSZ pszText);
bool WalkStopped(WORKER* pw);
bool EntrySeen(WORKER* pw);
void PushTasks(WORKER* pw, const TASK* pTasks, size_t c);
void NoteProgress(WORKER* pw);
void WorkLoop(WORKER* pw, bool fSearchThread);
void ThreadMain(WORKER* pw);

// ---- reading one directory (walk_scan.cpp) ----------------------------------------
void ScanNode(WORKER* pw, WALKNODE* pn, std::vector<TASK>& tasks, TASK* pNext);
// pn could not be opened or read (iErrno says why): reported by its path.
void NoteNodeUnreadable(WALKCTX* pc, const WALKNODE* pn, int iErrno);
// Reads the status of candidates iBegin..iEnd into their slots.
void StatRange(WORKER* pw, WALKNODE* pn, int fd, const char* pchNames, const CAND* pCands,
               ULONG iBegin, ULONG iEnd);

}  // namespace pwalk

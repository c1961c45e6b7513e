// The directory service of the engine's walks: folders opened below a held one with
// no link followed and no mount crossed, their entries read in steps, an entry's
// status read relative to its folder, the descriptor budget and its waits, mapped
// blocks and the return of memory. The engine speaks to the system through this
// header only. Descriptors are ints; a failure is -errno, as in dirfd.h.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos/dir_entries.h"
#include "platform/dos/dirfd.h"

// ---- folders -----------------------------------------------------------------------
// What a folder is opened for: reading its entries (and looking them up: a folder
// that can be listed but not searched is refused with EACCES, as entering it is), or
// only opening and reading the status of what lies below it.
enum TREEOPEN { TREE_READ, TREE_LOOKUP };

// A drive's directory strRest (as DosResolvePath gives it), from the drive's current
// directory where it can.
int TreeOpenDrive(ULONG ulDrive, const std::string& strRest, TREEOPEN open);
// pszPath ('/' between its parts, no empty part) below folder fd: a real directory at
// every step, never through a link, never onto another mount.
int TreeOpenBeneath(int fd, const char* pszPath, TREEOPEN open);
// One entry pszName of folder fd, opened as TreeOpenBeneath does. Where the kernel has
// no call that refuses links and mounts in one step, the entry's status is read first
// and only a directory that is no mount root is opened.
int TreeOpenChild(int fd, const char* pszName, TREEOPEN open);
// Folder fd itself once more, for lookups.
int TreeReopen(int fd);
// The folder that holds folder fd (fd itself at the root of the process), for lookups.
int TreeOpenParent(int fd);
// Folder fd, the root of a mount of a folder of a file system (a bind mount), opened
// through another mount of that file system that shows its parent too, for lookups;
// -ENOENT when there is none.
int TreeOpenWiderView(int fd);
// Folder fd itself once more, for reading its entries.
int TreeReopenToRead(int fd);
void TreeClose(int fd);
// The opens that failed for want of descriptors (the process's or the system's).
inline bool TreeWantsDescriptor(int rc) {
  return rc == -EMFILE || rc == -ENFILE;
}

// ---- entries -----------------------------------------------------------------------
// The kind of an entry as its listing gives it: a directory, something else, or not
// known until its status is read.
// The kinds after TREE_UNKNOWN are files of other kinds than regular ones; a walk that
// does not ask treats them as TREE_FILE.
enum TREEKIND {
  TREE_FILE,
  TREE_DIR,
  TREE_UNKNOWN,
  TREE_LINK,
  TREE_PIPE,
  TREE_SOCKET,
  TREE_BLOCK,
  TREE_CHAR
};

inline TREEKIND TreeKindOfType(int dtype) {
  switch (dtype) {
    case DT_DIR:
      return TREE_DIR;
    case DT_UNKNOWN:
      return TREE_UNKNOWN;
    case DT_LNK:
      return TREE_LINK;
    case DT_FIFO:
      return TREE_PIPE;
    case DT_SOCK:
      return TREE_SOCKET;
    case DT_BLK:
      return TREE_BLOCK;
    case DT_CHR:
      return TREE_CHAR;
    default:
      return TREE_FILE;
  }
}

inline bool TreeIsDots(const char* psz) {
  return DirIsDots(psz);
}

// Whether the listings of folder fd's file system may end at a read that left room in
// the buffer (the last listing rule of DirReadsFillTheBuffer).
inline bool TreeListingsEndShort(int fd) {
  return DirReadsFillTheBuffer(fd);
}

// Reads folder fd through pBuf (cbBuf bytes a step) and calls fn(name, cch, TREEKIND)
// for each entry that can be shown, dot entries among them, until fn returns false.
// 0 at the end, 1 when fn ended it, -errno when a read failed. Inline: one call per
// entry would cost a tenth of the walk.
template <typename Fn>
inline int TreeReadEntries(int fd, char* pBuf, size_t cbBuf, Fn&& fn, bool fShortReadEnds) {
  return DirReadEntries(
      fd, pBuf, cbBuf,
      [&fn](const char* pszName, size_t cch, int dtype) {
        return fn(pszName, cch, TreeKindOfType(dtype));
      },
      fShortReadEnds);
}

// The status of an entry, never through a link, never mounting anything.
typedef struct _TREESTAT {
  bool fDir;
  bool fMountRoot;  // a directory that is the root of another mount
  TREEKIND kind;    // never TREE_UNKNOWN
  uint64_t cb;
  int64_t mtime;  // seconds of the last write, UTC
  FILEID fid;
} TREESTAT;
// 0, or -errno.
int TreeStat(int fd, const char* pszName, TREESTAT* pts);

// ---- descriptors -----------------------------------------------------------------------
// Descriptors the process may still open: its limit less those open now.
long TreeFreeDescriptors(void);
// One wait for a descriptor that another thread gives back (about a millisecond).
void TreeWaitForDescriptor(void);
// Gives the calling thread a descriptor table of its own that holds 0 to 2 and fdKeep
// only: what it opens and closes from then on takes no lock that the other threads
// share, and no descriptor that another thread closes meanwhile stays open in it (a
// pipe's end, a file held for a moment). Only for a thread that hands no descriptor to
// another one and uses no service that keeps descriptors for others (such as the
// drives' directories). Where the kernel cannot (before 5.9) the thread goes on with
// the shared table.
void TreeUsePrivateTable(int fdKeep);

// ---- memory ------------------------------------------------------------------------
// Mapped blocks, so that their pages go back to the system when unmapped or discarded.
// Null when there is no room.
void* TreeMapBlock(size_t cb);
void TreeUnmapBlock(void* pv, size_t cb);
// The pages of [pv, pv + cb) are no longer needed: given back, read as zero later.
void TreeDiscardPages(void* pv, size_t cb);
// The pages of [pv, pv + cb) made present for writing in one call, where the kernel
// can (since Linux 5.14; before, they fault in one by one).
void TreePreparePages(void* pv, size_t cb);
size_t TreePageSize(void);
// Blocks of 128 KiB and more are mapped of their own by the allocator, so that they go
// back to the system when freed (once per process).
void TreeMapLargeBlocks(void);
// Freed heap memory goes back to the system, also from the middle of the heap.
void TreeGiveBackMemory(void);

// ---- threads -----------------------------------------------------------------------
// The processors this process may run on.
unsigned TreeProcessors(void);
// Threads that an address-space limit leaves room for, at most cMax.
unsigned TreeThreadsTheAddressSpaceAllows(unsigned cMax);
// Blocks this process has read from disks so far (all its threads), in 512-byte units.
uint64_t TreeBlocksRead(void);

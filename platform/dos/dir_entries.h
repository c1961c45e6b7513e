// The one reader of directory entries: which entries the file services show and how
// their status is read. Used by the directory searches and by the parallel walk.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos/dos.h"

// What every status read asks for: type, write bit, size, last write, identity (the
// mount id costs no file system any work).
constexpr unsigned DIRENT_STATX_WANT =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;

// "." or "..".
inline bool DirIsDots(const char* psz) {
  return psz[0] == '.' && (psz[1] == 0 || (psz[1] == '.' && psz[2] == 0));
}

// Whether an entry can be named in the program's form and held whole: others (empty,
// too long, holding a backslash) are never shown.
inline bool DirNameShown(const char* pszName, size_t cch) {
  return cch > 0 && cch < CCHMAXNAME && !memchr(pszName, '\\', cch);
}

// A directory that is the root of a mount below the one it is listed in: never
// walked or returned.
inline bool DirIsMountRoot(const struct statx& stx) {
  return S_ISDIR(stx.stx_mode) && (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

inline FILEID DirFileId(const struct statx& stx) {
  uint32_t ulMnt = (stx.stx_mask & STATX_MNT_ID) ? (uint32_t)stx.stx_mnt_id + 1 : 0;
  return FILEID{stx.stx_ino, (uint32_t)makedev(stx.stx_dev_major, stx.stx_dev_minor), ulMnt};
}

// Opens pszPath ('/' between its parts) below directory fd with open flags fl, never
// through a link and never onto another mount. The descriptor, or -errno.
inline int DirOpenBeneath(int fd, const char* pszPath, int fl) {
  struct open_how how;
  memset(&how, 0, sizeof(how));
  how.flags = (unsigned)fl;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  int fdNew = (int)syscall(SYS_openat2, fd, pszPath, &how, sizeof(how));
  return fdNew < 0 ? -errno : fdNew;
}

// The status of an entry of directory fd: never through a link, never mounting.
inline int DirStatEntry(int fd, const char* pszName, unsigned fMask, struct statx* pstx) {
  return statx(fd, pszName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, fMask, pstx);
}

// Whether the file system of fd fills every directory read until the buffer is full
// or the directory ends, so that a read that left room for more was the last one.
// Only those whose code is known to: ext4, tmpfs, XFS, Btrfs.
inline bool DirReadsFillTheBuffer(int fd) {
  struct statfs sfs;
  if (fstatfs(fd, &sfs) != 0) return false;
  switch ((unsigned long)sfs.f_type) {
    case 0xEF53:      // ext2/3/4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
      return true;
    default:
      return false;
  }
}

// Reads directory fd through pBuf (cbBuf bytes a batch) and calls fn(name, cch,
// d_type) for each shown entry, dot entries among them, until fn returns false.
// fShortReadEnds (see DirReadsFillTheBuffer) saves the read that would return nothing.
// 0 at the end, 1 when fn ended it, -errno when a read failed.
template <typename Fn>
int DirReadEntries(int fd, char* pBuf, size_t cbBuf, Fn&& fn, bool fShortReadEnds = false) {
  const size_t cbRoom = 4096;  // far more than the largest entry
  for (;;) {
    long cb = syscall(SYS_getdents64, fd, pBuf, cbBuf);
    if (cb == 0) return 0;
    if (cb < 0) return -errno;
    for (long off = 0; off < cb;) {
      const struct dirent64* d = reinterpret_cast<const struct dirent64*>(pBuf + off);
      off += d->d_reclen;
      size_t cch = strlen(d->d_name);
      if (!DirNameShown(d->d_name, cch)) continue;
      if (!fn(static_cast<const char*>(d->d_name), cch, d->d_type)) return 1;
    }
    if (fShortReadEnds && cbBuf >= 2 * cbRoom && (size_t)cb <= cbBuf - cbRoom) return 0;
  }
}

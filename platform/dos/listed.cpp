// Acting on a file that a search listed. Between the search and the action the tree
// may change: a folder on the way may become a symbolic link, the file may be renamed
// and another written under its name, a mount may be placed over a folder. So the
// path is entered part by part from the drive's root without following any link, and
// the entry is used only while it still has the identity that the search recorded:
// device, inode and the mount it was found through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/dos/dir_entries.h"
#include "platform/dos/dos.h"
#include "platform/dos/exec_internal.h"
#include "platform/dos/internal.h"

namespace {

// Enters one folder below fd; a link or anything else than a folder is refused.
int EnterNoFollow(int fd, const char* pszName) {
  int nfd = openat(fd, pszName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (nfd < 0) return -errno;
  struct stat st;
  int err = 0;
  if (fstat(nfd, &st) != 0)
    err = errno;
  else if (S_ISLNK(st.st_mode))
    err = ELOOP;
  else if (!S_ISDIR(st.st_mode))
    err = ENOTDIR;
  if (err) {
    close(nfd);
    return -err;
  }
  return nfd;
}

// Enters each part of strParts (separated by sep) below fdBase, which stays open.
int EnterAll(int fdBase, const std::string& strParts, char sep) {
  int fd = openat(fdBase, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  size_t pos = 0;
  while (pos < strParts.size()) {
    size_t end = strParts.find(sep, pos);
    if (end == std::string::npos) end = strParts.size();
    std::string strPart = strParts.substr(pos, end - pos);
    pos = end + 1;
    if (strPart.empty()) continue;
    // The text is resolved already; a dot part here could only lead outside.
    if (strPart == "." || strPart == "..") {
      close(fd);
      return -ENOENT;
    }
    int nfd = EnterNoFollow(fd, strPart.c_str());
    close(fd);
    if (nfd < 0) return nfd;
    fd = nfd;
  }
  return fd;
}

// The same entry as listed: same inode on the same device, reached through the same
// mount (a mount placed over a listed folder may hold a hard link of the file).
bool SameFile(const struct statx& stx, const FILEID* pid) {
  if (!pid) return true;
  FILEID fid = DirFileId(stx);
  return fid.ulDev == pid->ulDev && fid.ullIno == pid->ullIno &&
         (pid->ulMnt == 0 || fid.ulMnt == pid->ulMnt);
}

}  // namespace

int DosOpenParentNoFollow(PCSZ pszFile, std::string& strName) {
  if (!pszFile) return -EINVAL;
  ULONG ulDrive;
  std::string strRest;
  if (!DosResolvePath(pszFile, ulDrive, strRest)) return -ENODEV;
  const DriveEntry* pde = DriveTableFind(ulDrive);
  if (!pde) return -ENODEV;
  std::string strDir;
  size_t pos = strRest.rfind('\\');
  if (pos == std::string::npos) {
    strName = strRest;
  } else {
    strDir = strRest.substr(0, pos);
    strName = strRest.substr(pos + 1);
  }
  // The mount point too is entered from "/" with no link followed.
  int fdSlash = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fdSlash < 0) return -errno;
  int fdRoot = EnterAll(fdSlash, pde->mountPoint, '/');
  close(fdSlash);
  if (fdRoot < 0) return fdRoot;
  int fd = EnterAll(fdRoot, strDir, '\\');
  close(fdRoot);
  return fd;
}

namespace {

const unsigned LISTED_STATX_WANT = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID;

// Reaches the entry pszFile names and reads its own status (a link as the link): 0
// with the folder's descriptor in *pfd, which the caller closes; else an errno value.
// A drive's root is refused with rcRoot.
APIRET StatListed(PCSZ pszFile, APIRET rcRoot, std::string& strName, struct statx& stx, int* pfd) {
  int fd = DosOpenParentNoFollow(pszFile, strName);
  if (fd < 0) return (APIRET)-fd;
  APIRET rc = 0;
  if (strName.empty())
    rc = rcRoot;
  else if (DirStatEntry(fd, strName.c_str(), LISTED_STATX_WANT, &stx) != 0)
    rc = (APIRET)errno;
  if (rc) {
    close(fd);
    return rc;
  }
  *pfd = fd;
  return 0;
}

// Why the entry stx describes is not the listed regular file; 0 when it is.
APIRET RefusalOf(const struct statx& stx, const FILEID* pid) {
  if (S_ISLNK(stx.stx_mode)) return ELOOP;
  if (!SameFile(stx, pid)) return ENOENT;
  if (S_ISDIR(stx.stx_mode)) return EACCES;
  if (!S_ISREG(stx.stx_mode)) return ENOEXEC;  // FIFO, socket, device: never a program
  return 0;
}

}  // namespace

APIRET DosDeleteListed(PCSZ pszFile, const FILEID* pid) {
  std::string strName;
  struct statx stx;
  int fd = -1;
  APIRET rc = StatListed(pszFile, EISDIR, strName, stx, &fd);
  if (rc) return rc;
  if (S_ISDIR(stx.stx_mode))
    rc = EISDIR;
  else if (!SameFile(stx, pid))
    rc = ENOENT;  // the listed file is no longer under this name
  // Without AT_REMOVEDIR a directory is refused and a link goes as the link.
  else if (unlinkat(fd, strName.c_str(), 0) != 0)
    rc = (APIRET)errno;
  close(fd);
  return rc;
}

APIRET DosCheckListedFile(PCSZ pszFile, const FILEID* pid) {
  std::string strName;
  struct statx stx;
  int fd = -1;
  APIRET rc = StatListed(pszFile, EACCES, strName, stx, &fd);
  if (rc) return rc;
  close(fd);
  return RefusalOf(stx, pid);
}

APIRET DosOpenListedFile(PCSZ pszFile, const FILEID* pid, BOOL fRead, HLISTED* phl) {
  if (!phl) return EINVAL;
  *phl = nullptr;
  std::string strName;
  struct statx stx;
  int fdDir = -1;
  APIRET rc = StatListed(pszFile, EACCES, strName, stx, &fdDir);
  if (rc) return rc == ENODEV ? ENOENT : rc;
  rc = RefusalOf(stx, pid);
  int fd = -1;
  // Known to be a regular file, so the open cannot block; O_NONBLOCK keeps it so
  // when a FIFO took the name in between.
  if (!rc && (fd = openat(fdDir, strName.c_str(),
                          (fRead ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH) | O_NOFOLLOW |
                              O_CLOEXEC)) < 0)
    rc = (APIRET)errno;
  close(fdDir);
  if (rc) return rc;
  // The open file is the entry that was looked at, on the same mount.
  FILEID fidEntry = DirFileId(stx);
  struct statx stxOpen;
  auto* hl = new (std::nothrow) _LISTEDFILE;
  if (!hl) {
    close(fd);
    return ENOMEM;
  }
  hl->fd = fd;
  if (statx(fd, "", AT_EMPTY_PATH, LISTED_STATX_WANT, &stxOpen) != 0 ||
      !SameFile(stxOpen, &fidEntry) || fstat(fd, &hl->st) != 0 ||
      !DosNativePath(pszFile, hl->strNative)) {
    DosCloseListedFile(hl);
    return ENOENT;
  }
  hl->strName = pszFile;
  hl->fid = fidEntry;
  *phl = hl;
  return 0;
}

void DosCloseListedFile(HLISTED hl) {
  if (!hl) return;
  if (hl->fd >= 0) close(hl->fd);
  delete hl;
}

APIRET ExecListedStillNamed(HLISTED hl) {
  std::string strName;
  struct statx stx;
  int fd = -1;
  APIRET rc = StatListed(hl->strName.c_str(), EACCES, strName, stx, &fd);
  if (rc) return rc == ENODEV ? ENOENT : rc;
  close(fd);
  return RefusalOf(stx, &hl->fid);
}

// Acting on a file that a search listed. Between the search and the action the tree
// may change: a folder on the way may become a symbolic link, the file may be renamed
// and another written under its name. So the path is entered part by part from the
// drive's root without following any link, and the entry is used only while it still
// has the identity (device and inode) that the search recorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos.h"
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

bool SameFile(const struct stat& st, const FILEID* pid) {
  return !pid || (st.st_dev == pid->ullDev && st.st_ino == pid->ullIno);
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

// Reaches the entry pszFile names and reads its own status (a link as the link): 0
// with the folder's descriptor in *pfd, which the caller closes; else an errno value.
// A drive's root is refused with rcRoot.
APIRET StatListed(PCSZ pszFile, APIRET rcRoot, std::string& strName, struct stat& st, int* pfd) {
  int fd = DosOpenParentNoFollow(pszFile, strName);
  if (fd < 0) return (APIRET)-fd;
  APIRET rc = 0;
  if (strName.empty())
    rc = rcRoot;
  else if (fstatat(fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    rc = (APIRET)errno;
  if (rc) {
    close(fd);
    return rc;
  }
  *pfd = fd;
  return 0;
}

}  // namespace

APIRET DosDeleteListed(PCSZ pszFile, const FILEID* pid) {
  std::string strName;
  struct stat st;
  int fd = -1;
  APIRET rc = StatListed(pszFile, EISDIR, strName, st, &fd);
  if (rc) return rc;
  if (S_ISDIR(st.st_mode))
    rc = EISDIR;
  else if (!SameFile(st, pid))
    rc = ENOENT;  // the listed file is no longer under this name
  // Without AT_REMOVEDIR a directory is refused and a link goes as the link.
  else if (unlinkat(fd, strName.c_str(), 0) != 0)
    rc = (APIRET)errno;
  close(fd);
  return rc;
}

APIRET DosCheckListedFile(PCSZ pszFile, const FILEID* pid) {
  std::string strName;
  struct stat st;
  int fd = -1;
  APIRET rc = StatListed(pszFile, EACCES, strName, st, &fd);
  if (rc) return rc;
  close(fd);
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!SameFile(st, pid)) return ENOENT;
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (!S_ISREG(st.st_mode)) return ENOEXEC;  // FIFO, socket, device: never a program
  return 0;
}

// Application types: what kind of program a file is, by its first bytes and its
// execute bit, read from a file that is known to be regular before it is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/exec_internal.h"
#include "platform/dos/internal.h"

namespace {

// Reads up to cb bytes at off; returns the count read.
size_t ReadAt(int fd, off_t off, unsigned char* pb, size_t cb) {
  ssize_t n = pread(fd, pb, cb, off);
  return n > 0 ? (size_t)n : 0;
}

uint16_t Word(const unsigned char* pb, size_t off) {
  return (uint16_t)(pb[off] | pb[off + 1] << 8);
}

// Whether the header after "MZ" describes a DOS program that fits the file: two
// letters alone also begin many text files.
bool PlausibleDosHeader(const unsigned char* ab, size_t cb, off_t cbFile) {
  if (cb < 28) return false;
  uint32_t cbLastPage = Word(ab, 2), cPages = Word(ab, 4), cRelocs = Word(ab, 6);
  uint32_t cbHeader = (uint32_t)Word(ab, 8) * 16, offRelocs = Word(ab, 0x18);
  if (cbLastPage > 511 || cPages == 0) return false;
  uint64_t cbImage = (uint64_t)(cPages - 1) * 512 + (cbLastPage ? cbLastPage : 512);
  if (cbHeader < 28 || cbHeader > cbImage || cbImage > (uint64_t)cbFile) return false;
  // The relocation table lies inside the header.
  return cRelocs == 0 || (offRelocs >= 28 && offRelocs + 4ull * cRelocs <= cbHeader);
}

// The kind of file that st describes, as a start refuses it: 0 for a regular file.
int RefusalOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (!S_ISREG(st.st_mode)) return ENOEXEC;
  return 0;
}

}  // namespace

APIRET ExecNativeFile(const char* pszName, std::string& strNative) {
  if (!DosNativePath(pszName, strNative) || strNative.empty() || strNative[0] != '/') return ENOENT;
  return 0;
}

int ExecOpenRegularFile(const std::string& strNative, struct stat* pst) {
  struct stat st;
  int fd = -1, err = 0;
  if (stat(strNative.c_str(), &st) != 0)
    err = errno;
  else if (!(err = RefusalOf(st)) &&
           (fd = open(strNative.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0)
    err = errno;
  if (err) return -err;
  // Still the file that was looked at: nothing was swapped in between.
  if (fstat(fd, pst) != 0 || pst->st_dev != st.st_dev || pst->st_ino != st.st_ino) {
    close(fd);
    return -ENOENT;
  }
  return fd;
}

bool ExecIsScript(int fd) {
  unsigned char ab[2] = {0};
  return ReadAt(fd, 0, ab, 2) == 2 && ab[0] == '#' && ab[1] == '!';
}

APIRET ExecClassifyFile(int fd, const struct stat& st, ULONG* pflType) {
  unsigned char ab[64] = {0};
  size_t cb = ReadAt(fd, 0, ab, sizeof(ab));
  bool fExec = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (cb >= 4 && memcmp(ab,
                        "\x7f"
                        "ELF",
                        4) == 0) {
    if (!fExec) return EACCES;
    *pflType = FAPPTYP_32BIT | FAPPTYP_WINDOWAPI;
    return 0;
  }
  if (cb >= 2 && ab[0] == '#' && ab[1] == '!') {
    if (!fExec) return EACCES;
    *pflType = FAPPTYP_32BIT | FAPPTYP_WINDOWAPI;
    return 0;
  }
  if (cb >= 2 && ab[0] == 'M' && ab[1] == 'Z') {
    // The new-header offset of an MZ program tells a Windows program from a DOS one.
    uint32_t offNew = 0;
    if (cb >= 0x40)
      offNew = (uint32_t)ab[0x3C] | (uint32_t)ab[0x3D] << 8 | (uint32_t)ab[0x3E] << 16 |
               (uint32_t)ab[0x3F] << 24;
    unsigned char abSig[4] = {0};
    if (offNew >= 0x40 && (off_t)offNew + 4 <= st.st_size &&
        ReadAt(fd, (off_t)offNew, abSig, 4) == 4) {
      if (memcmp(abSig, "PE\0\0", 4) == 0) {
        *pflType = FAPPTYP_WINDOWSPROT31;
        return 0;
      }
      if (abSig[0] == 'N' && abSig[1] == 'E') {  // 16-bit Windows
        *pflType = FAPPTYP_WINDOWSPROT;
        return 0;
      }
    }
    if (PlausibleDosHeader(ab, cb, st.st_size)) {
      *pflType = FAPPTYP_DOS;
      return 0;
    }
  }
  return ENOEXEC;
}

APIRET DosQueryListedAppType(HLISTED hl, PULONG pFlags) {
  if (!hl || !pFlags) return EINVAL;
  APIRET rc = ExecClassifyFile(hl->fd, hl->st, pFlags);
  if (rc) *pFlags = FAPPTYP_NOTSPEC;
  return rc;
}

APIRET DosQueryAppType(PCSZ pszName, PULONG pFlags) {
  if (!pszName || !pFlags) return EINVAL;
  *pFlags = FAPPTYP_NOTSPEC;
  HLISTED hl = nullptr;
  APIRET rc = DosOpenListedFile(pszName, nullptr, TRUE, &hl);
  if (rc) return rc;
  rc = DosQueryListedAppType(hl, pFlags);
  DosCloseListedFile(hl);
  return rc;
}

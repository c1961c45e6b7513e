// Application types and sessions on Linux. A "session" is a process in a session of
// its own, started with posix_spawn from an argument vector: no shell ever sees a name.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

extern char** environ;

namespace {

typedef std::vector<std::string> ARGV;

// ---- application type -------------------------------------------------------------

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

// Classifies an open regular file by its first bytes and the execute bit.
APIRET ClassifyFile(int fd, const struct stat& st, ULONG* pflType) {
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

// ---- finding programs -------------------------------------------------------------

bool IsExecutableFile(const std::string& strPath) {
  struct stat st;
  return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(strPath.c_str(), X_OK) == 0;
}

// A program named without a directory, looked up on PATH; "" when not found.
std::string FindOnPath(const std::string& strName) {
  if (strName.empty()) return "";
  if (strName.find('/') != std::string::npos)  // only absolute paths name a program
    return strName[0] == '/' && IsExecutableFile(strName) ? strName : std::string();
  const char* pszPath = getenv("PATH");
  std::string strList = pszPath ? pszPath : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= strList.size()) {
    size_t j = strList.find(':', i);
    if (j == std::string::npos) j = strList.size();
    std::string strDir = strList.substr(i, j - i);
    if (!strDir.empty() && strDir[0] == '/') {  // relative PATH entries are never used
      std::string strFull = strDir + "/" + strName;
      if (IsExecutableFile(strFull)) return strFull;
    }
    i = j + 1;
  }
  return "";
}

// ---- the desktop's text editor ----------------------------------------------------

std::string EnvOr(const char* pszName, const std::string& strDefault) {
  const char* psz = getenv(pszName);
  return (psz && *psz) ? std::string(psz) : strDefault;
}

std::vector<std::string> SplitColon(const std::string& str) {
  std::vector<std::string> v;
  std::stringstream ss(str);
  std::string strPart;
  while (std::getline(ss, strPart, ':'))
    if (!strPart.empty() && strPart[0] == '/') v.push_back(strPart);
  return v;
}

std::string Trim(const std::string& str) {
  size_t i = str.find_first_not_of(" \t\r");
  if (i == std::string::npos) return "";
  size_t j = str.find_last_not_of(" \t\r");
  return str.substr(i, j - i + 1);
}

// The value of key in group of a freedesktop key file; false when absent.
bool KeyFileValue(const std::string& strFile, const std::string& strGroup,
                  const std::string& strKey, std::string& strValue) {
  std::ifstream in(strFile);
  if (!in) return false;
  std::string strLine;
  bool fInGroup = false;
  while (std::getline(in, strLine)) {
    std::string str = Trim(strLine);
    if (str.empty() || str[0] == '#') continue;
    if (str[0] == '[') {
      fInGroup = (str == "[" + strGroup + "]");
      continue;
    }
    if (!fInGroup) continue;
    size_t iEq = str.find('=');
    if (iEq == std::string::npos) continue;
    if (Trim(str.substr(0, iEq)) == strKey) {
      strValue = Trim(str.substr(iEq + 1));
      return true;
    }
  }
  return false;
}

// Undoes the key-file escapes (\s \n \t \r \\) of a string value.
std::string UnescapeValue(const std::string& str) {
  std::string strOut;
  for (size_t i = 0; i < str.size(); i++) {
    if (str[i] == '\\' && i + 1 < str.size()) {
      char ch = str[++i];
      switch (ch) {
        case 's':
          strOut += ' ';
          break;
        case 'n':
          strOut += '\n';
          break;
        case 't':
          strOut += '\t';
          break;
        case 'r':
          strOut += '\r';
          break;
        case '\\':
          strOut += '\\';
          break;
        default:
          strOut += '\\';
          strOut += ch;
          break;
      }
    } else {
      strOut += str[i];
    }
  }
  return strOut;
}

// Splits an Exec line into words (blanks separate, double quotes group, and inside
// quotes a backslash escapes " ` $ \) and puts the file in place of the file and URL
// field codes; the other field codes are dropped. False for a malformed line.
bool SplitExecLine(const std::string& strExec, const std::string& strFile, ARGV& argv) {
  std::string strWord;
  bool fWord = false, fQuoted = false, fFileUsed = false, fFileInWord = false;
  // A field code is never the program: the file itself would be started.
  auto Push = [&]() {
    if (argv.empty() && fFileInWord) return false;
    argv.push_back(strWord);
    return true;
  };
  for (size_t i = 0; i < strExec.size(); i++) {
    char ch = strExec[i];
    if (fQuoted) {
      if (ch == '"') {
        fQuoted = false;
      } else if (ch == '\\' && i + 1 < strExec.size()) {
        strWord += strExec[++i];
      } else {
        strWord += ch;
      }
      continue;
    }
    if (ch == ' ' || ch == '\t') {
      if (fWord && !Push()) return false;
      strWord.clear();
      fWord = false;
      fFileInWord = false;
      continue;
    }
    fWord = true;
    if (ch == '"') {
      fQuoted = true;
    } else if (ch == '%' && i + 1 < strExec.size()) {
      char chCode = strExec[++i];
      if (chCode == '%') {
        strWord += '%';
      } else if (chCode == 'f' || chCode == 'F' || chCode == 'u' || chCode == 'U') {
        strWord += strFile;
        fFileUsed = true;
        fFileInWord = true;
      } else if (strWord.empty() && (i + 1 >= strExec.size() || strExec[i + 1] == ' ')) {
        fWord = false;  // a word that was only a dropped field code
      }
    } else {
      strWord += ch;
    }
  }
  if (fQuoted) return false;
  if (fWord && !Push()) return false;
  if (argv.empty()) return false;
  if (!fFileUsed) argv.push_back(strFile);
  return true;
}

// The command of an installed desktop entry for strFile; false when it cannot be used.
bool DesktopEntryCommand(const std::string& strEntry, const std::string& strFile, ARGV& argv) {
  std::string strValue;
  if (KeyFileValue(strEntry, "Desktop Entry", "Hidden", strValue) && strValue == "true")
    return false;
  // A terminal program cannot show anything when started without a terminal.
  if (KeyFileValue(strEntry, "Desktop Entry", "Terminal", strValue) && strValue == "true")
    return false;
  if (!KeyFileValue(strEntry, "Desktop Entry", "Exec", strValue)) return false;
  ARGV argvEntry;
  if (!SplitExecLine(UnescapeValue(strValue), strFile, argvEntry)) return false;
  std::string strProgram = FindOnPath(argvEntry[0]);
  if (strProgram.empty()) return false;
  argvEntry[0] = strProgram;
  argv = argvEntry;
  return true;
}

// The desktop's default application for text/plain, from the mimeapps.list files in
// the freedesktop order.
bool DefaultTextEditor(const std::string& strFile, ARGV& argv) {
  std::string strHome = EnvOr("HOME", "");
  std::string strConfigHome = EnvOr("XDG_CONFIG_HOME", strHome + "/.config");
  std::string strDataHome = EnvOr("XDG_DATA_HOME", strHome + "/.local/share");
  std::vector<std::string> vConfigDirs = SplitColon(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"));
  std::vector<std::string> vDataDirs =
      SplitColon(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));

  std::vector<std::string> vDesktops;
  {
    std::stringstream ss(EnvOr("XDG_CURRENT_DESKTOP", ""));
    std::string strName;
    while (std::getline(ss, strName, ':')) {
      for (char& ch : strName) ch = (char)tolower((unsigned char)ch);
      if (!strName.empty()) vDesktops.push_back(strName);
    }
  }

  std::vector<std::string> vLists;
  auto AddDir = [&](const std::string& strDir) {
    if (strDir.empty() || strDir[0] != '/') return;
    for (const std::string& strDesktop : vDesktops)
      vLists.push_back(strDir + "/" + strDesktop + "-mimeapps.list");
    vLists.push_back(strDir + "/mimeapps.list");
  };
  AddDir(strConfigHome);
  for (const std::string& str : vConfigDirs) AddDir(str);
  AddDir(strDataHome + "/applications");
  for (const std::string& str : vDataDirs) AddDir(str + "/applications");

  std::vector<std::string> vAppDirs;
  if (!strDataHome.empty() && strDataHome[0] == '/') vAppDirs.push_back(strDataHome);
  for (const std::string& str : vDataDirs) vAppDirs.push_back(str);

  for (const std::string& strList : vLists) {
    std::string strIds;
    if (!KeyFileValue(strList, "Default Applications", "text/plain", strIds)) continue;
    std::stringstream ss(strIds);
    std::string strId;
    while (std::getline(ss, strId, ';')) {
      strId = Trim(strId);
      if (strId.empty() || strId.find('/') != std::string::npos) continue;
      for (const std::string& strDir : vAppDirs) {
        std::string strEntry = strDir + "/applications/" + strId;
        if (access(strEntry.c_str(), R_OK) == 0 && DesktopEntryCommand(strEntry, strFile, argv))
          return true;
      }
    }
  }
  return false;
}

// The system editor: the desktop's default, else a common graphical editor on PATH.
APIRET EditorCommand(const std::string& strFile, ARGV& argv) {
  if (DefaultTextEditor(strFile, argv)) return 0;
  static const char* const apszEditors[] = {"gnome-text-editor", "gedit", "kate",  "kwrite",
                                            "mousepad",          "xed",   "pluma", "leafpad",
                                            "featherpad",        "geany"};
  for (const char* pszEditor : apszEditors) {
    std::string strProgram = FindOnPath(pszEditor);
    if (!strProgram.empty()) {
      argv = {strProgram, strFile};
      return 0;
    }
  }
  return ENOENT;
}

// ---- building the command ---------------------------------------------------------

bool EqualsNoCase(const char* psz, const char* pszLower) {
  for (; *psz && *pszLower; psz++, pszLower++)
    if (tolower((unsigned char)*psz) != *pszLower) return false;
  return *psz == 0 && *pszLower == 0;
}

bool IsProgramFullPath(const char* psz) {
  return isalpha((unsigned char)psz[0]) && psz[1] == ':' && (psz[2] == '\\' || psz[2] == '/');
}

// A path in the program's form to its native path (which begins with '/').
APIRET NativeFile(const char* pszName, std::string& strNative) {
  if (!DosNativePath(pszName, strNative) || strNative.empty() || strNative[0] != '/') return ENOENT;
  return 0;
}

// The one argument of PgmInputs: a full file name becomes its native path, any other
// text is passed as it is.
APIRET InputArgument(const char* pszInputs, std::string& strArg) {
  if (IsProgramFullPath(pszInputs)) return NativeFile(pszInputs, strArg);
  strArg = pszInputs;
  return 0;
}

// The kind of file that st describes, as a start refuses it: 0 for a regular file.
int RefusalOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (!S_ISREG(st.st_mode)) return ENOEXEC;
  return 0;
}

// Opens a regular file for reading its header, and only once it is known to be one:
// a FIFO or device is never opened. A name in the program's form (a listed file) is
// reached with no link followed; a native path (a program found on PATH) as it is.
// The descriptor with its status, or -errno.
int OpenRegularFile(const char* pszListed, const std::string& strNative, struct stat* pst) {
  struct stat st;
  int fd = -1, err = 0;
  if (pszListed) {
    std::string strLeaf;
    int fdDir = DosOpenParentNoFollow(pszListed, strLeaf);
    if (fdDir < 0) return fdDir;
    if (strLeaf.empty())
      err = EACCES;
    else if (fstatat(fdDir, strLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      err = errno;
    else if (!(err = RefusalOf(st)) &&
             (fd = openat(fdDir, strLeaf.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0)
      err = errno;
    close(fdDir);
  } else {
    if (stat(strNative.c_str(), &st) != 0)
      err = errno;
    else if (!(err = RefusalOf(st)) &&
             (fd = open(strNative.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0)
      err = errno;
  }
  if (err) return -err;
  // Still the file that was looked at: nothing was swapped in between.
  if (fstat(fd, pst) != 0 || pst->st_dev != st.st_dev || pst->st_ino != st.st_ino) {
    close(fd);
    return -ENOENT;
  }
  return fd;
}

// Checks that a file can be started directly: an ELF program or a "#!" script with
// the execute bit.
APIRET CheckDirectStart(const char* pszListed, const std::string& strNative) {
  struct stat st;
  int fd = OpenRegularFile(pszListed, strNative, &st);
  if (fd < 0) return (APIRET)-fd;
  ULONG flType = 0;
  APIRET rc = ClassifyFile(fd, st, &flType);
  close(fd);
  if (rc == 0 && flType != (FAPPTYP_32BIT | FAPPTYP_WINDOWAPI)) rc = ENOEXEC;
  if (rc == 0 && access(strNative.c_str(), X_OK) != 0) rc = EACCES;
  return rc;
}

APIRET BuildCommand(const STARTDATA* psd, ARGV& argv) {
  const char* pszName = psd->PgmName;
  std::string strArg;
  bool fArg = psd->PgmInputs != nullptr && psd->PgmInputs[0] != 0;
  if (fArg) {
    APIRET rc = InputArgument(psd->PgmInputs, strArg);
    if (rc) return rc;
  }

  if (EqualsNoCase(pszName, "epm.exe")) {  // the system editor
    if (!fArg || strArg[0] != '/') return EINVAL;
    return EditorCommand(strArg, argv);
  }
  if (EqualsNoCase(pszName, "win.com")) {  // the Windows environment
    std::string strWine = FindOnPath("wine");
    if (strWine.empty()) return ENOENT;
    if (!fArg || strArg[0] != '/') return EINVAL;
    argv = {strWine, strArg};
    return 0;
  }

  std::string strProgram;
  const char* pszListed = nullptr;  // the program-form name of a file of the drives
  if (IsProgramFullPath(pszName) || pszName[0] == '\\') {
    pszListed = pszName;
    APIRET rc = NativeFile(pszName, strProgram);
    if (rc) return rc;
  } else if (strchr(pszName, '/') == nullptr && strchr(pszName, '\\') == nullptr) {
    strProgram = FindOnPath(pszName);
    if (strProgram.empty()) return ENOENT;
  } else {
    return ENOENT;  // a relative path names nothing definite
  }

  if (psd->SessionType == SSF_TYPE_WINDOWEDVDM) {  // a DOS session
    struct stat st;
    int fd = OpenRegularFile(pszListed, strProgram, &st);
    if (fd < 0) return (APIRET)-fd;
    close(fd);
    std::string strDosbox = FindOnPath("dosbox");
    if (strDosbox.empty()) return ENOENT;
    argv = {strDosbox, strProgram};
    if (fArg) argv.push_back(strArg);
    return 0;
  }

  APIRET rc = CheckDirectStart(pszListed, strProgram);
  if (rc) return rc;
  argv = {strProgram};
  if (fArg) argv.push_back(strArg);
  return 0;
}

// ---- starting and reaping ---------------------------------------------------------

// Every started program gets a small thread that waits for its end, so no zombie
// stays and no SIGCHLD handler of the process is touched. Only our own children are
// ever waited for: other parts of the process may wait for theirs.
std::mutex mtxUnreaped;
std::vector<pid_t> vUnreaped;  // children whose reaper thread could not be made

void ReapLater(pid_t pid) {
  {
    std::lock_guard<std::mutex> lock(mtxUnreaped);
    for (size_t i = 0; i < vUnreaped.size();) {
      int status;
      if (waitpid(vUnreaped[i], &status, WNOHANG) != 0)
        vUnreaped.erase(vUnreaped.begin() + (long)i);
      else
        i++;
    }
  }
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mtxUnreaped);
    vUnreaped.push_back(pid);
  }
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define HAVE_ADDCLOSEFROM 1
#endif

#ifndef HAVE_ADDCLOSEFROM
// Marks every descriptor above 2 close-on-exec.
void CloseOnExecAll(void) {
  DIR* pdir = opendir("/proc/self/fd");
  if (!pdir) return;
  int fdDir = dirfd(pdir);
  while (struct dirent* pent = readdir(pdir)) {
    int fd = atoi(pent->d_name);
    if (fd > 2 && fd != fdDir) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(pdir);
}
#endif

APIRET Spawn(const ARGV& argv, pid_t* ppid) {
  std::vector<char*> apsz;
  for (const std::string& str : argv) apsz.push_back(const_cast<char*>(str.c_str()));
  apsz.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
#ifdef HAVE_ADDCLOSEFROM
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#else
  CloseOnExecAll();
#endif
  sigset_t sigEmpty, sigDefault;
  sigemptyset(&sigEmpty);
  sigfillset(&sigDefault);
  sigdelset(&sigDefault, SIGKILL);
  sigdelset(&sigDefault, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &sigEmpty);
  posix_spawnattr_setsigdefault(&attr, &sigDefault);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, apsz[0], &fa, &attr, apsz.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return (APIRET)rc;
  ReapLater(pid);
  *ppid = pid;
  return 0;
}

}  // namespace

APIRET DosQueryAppType(PCSZ pszName, PULONG pFlags) {
  if (!pszName || !pFlags) return EINVAL;
  *pFlags = FAPPTYP_NOTSPEC;
  std::string strNative;
  APIRET rc = NativeFile(pszName, strNative);
  if (rc) return rc;
  struct stat st;
  int fd = OpenRegularFile(pszName, strNative, &st);
  if (fd < 0) return (APIRET)-fd;
  rc = ClassifyFile(fd, st, pFlags);
  close(fd);
  if (rc) *pFlags = FAPPTYP_NOTSPEC;
  return rc;
}

// Both inheritance options give the program this process's environment (there is
// no separate shell environment to take it from); open descriptors are never passed
// on beyond 0-2. The session and process ids are the child's pid.
APIRET DosStartSession(const STARTDATA* psd, PULONG pidSession, PID* ppid) {
  if (!psd || !psd->PgmName || !psd->PgmName[0]) return EINVAL;
  ARGV argv;
  APIRET rc = BuildCommand(psd, argv);
  if (rc) return rc;
  pid_t pid = 0;
  rc = Spawn(argv, &pid);
  if (rc) return rc;
  if (pidSession) *pidSession = (ULONG)pid;
  if (ppid) *ppid = (PID)pid;
  return 0;
}

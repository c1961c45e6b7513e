// Sessions: a "session" is a process in a session of its own, started with
// posix_spawn from an argument vector built here: no shell ever sees a name. Every
// started program is reaped by the services.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/exec_internal.h"

extern char** environ;

namespace {

// ---- building the command ---------------------------------------------------------

bool EqualsNoCase(const char* psz, const char* pszLower) {
  for (; *psz && *pszLower; psz++, pszLower++)
    if (tolower((unsigned char)*psz) != *pszLower) return false;
  return *psz == 0 && *pszLower == 0;
}

bool IsProgramFullPath(const char* psz) {
  return isalpha((unsigned char)psz[0]) && psz[1] == ':' && (psz[2] == '\\' || psz[2] == '/');
}

APIRET InputArgument(const char* pszInputs, std::string& strArg) {
  if (IsProgramFullPath(pszInputs)) return ExecNativeFile(pszInputs, strArg);
  strArg = pszInputs;
  return 0;
}

APIRET CheckDirectStart(const char* pszListed, const std::string& strNative) {
  struct stat st;
  int fd = ExecOpenRegularFile(pszListed, strNative, &st);
  if (fd < 0) return (APIRET)-fd;
  ULONG flType = 0;
  APIRET rc = ExecClassifyFile(fd, st, &flType);
  close(fd);
  if (rc == 0 && flType != (FAPPTYP_32BIT | FAPPTYP_WINDOWAPI)) rc = ENOEXEC;
  if (rc == 0 && access(strNative.c_str(), X_OK) != 0) rc = EACCES;
  return rc;
}

APIRET BuildCommand(const STARTDATA* psd, ExecArgv& argv) {
  const char* pszName = psd->PgmName;
  std::string strArg;
  bool fArg = psd->PgmInputs != nullptr && psd->PgmInputs[0] != 0;
  if (fArg) {
    APIRET rc = InputArgument(psd->PgmInputs, strArg);
    if (rc) return rc;
  }

  if (EqualsNoCase(pszName, "epm.exe")) {  // the system editor
    if (!fArg || strArg[0] != '/') return EINVAL;
    return ExecEditorCommand(strArg, argv);
  }
  if (EqualsNoCase(pszName, "win.com")) {  // the Windows environment
    std::string strWine = ExecFindOnPath("wine");
    if (strWine.empty()) return ENOENT;
    if (!fArg || strArg[0] != '/') return EINVAL;
    argv = {strWine, strArg};
    return 0;
  }

  std::string strProgram;
  const char* pszListed = nullptr;  // the program-form name of a file of the drives
  if (IsProgramFullPath(pszName) || pszName[0] == '\\') {
    pszListed = pszName;
    APIRET rc = ExecNativeFile(pszName, strProgram);
    if (rc) return rc;
  } else if (strchr(pszName, '/') == nullptr && strchr(pszName, '\\') == nullptr) {
    strProgram = ExecFindOnPath(pszName);
    if (strProgram.empty()) return ENOENT;
  } else {
    return ENOENT;  // a relative path names nothing definite
  }

  if (psd->SessionType == SSF_TYPE_WINDOWEDVDM) {  // a DOS session
    struct stat st;
    int fd = ExecOpenRegularFile(pszListed, strProgram, &st);
    if (fd < 0) return (APIRET)-fd;
    close(fd);
    std::string strDosbox = ExecFindOnPath("dosbox");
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

APIRET Spawn(const ExecArgv& argv, pid_t* ppid) {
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

// Both inheritance options give the program this process's environment (there is
// no separate shell environment to take it from); open descriptors are never passed
// on beyond 0-2. The session and process ids are the child's pid.
APIRET DosStartSession(const STARTDATA* psd, PULONG pidSession, PID* ppid) {
  if (!psd || !psd->PgmName || !psd->PgmName[0]) return EINVAL;
  ExecArgv argv;
  APIRET rc = BuildCommand(psd, argv);
  if (rc) return rc;
  pid_t pid = 0;
  rc = Spawn(argv, &pid);
  if (rc) return rc;
  if (pidSession) *pidSession = (ULONG)pid;
  if (ppid) *ppid = (PID)pid;
  return 0;
}

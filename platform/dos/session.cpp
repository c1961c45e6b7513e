// Sessions: a "session" is a process in a session of its own, started from an
// argument vector built here: no shell ever sees a name. A program of the drives is
// started from the file that was opened and checked (execveat of its descriptor),
// never again by its name. Every started program is reaped by the services.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// What one start runs: argv, and the open file it is started from.
struct Launch {
  ExecArgv argv;
  int fdExec = -1;       // started from this open file (argv[0] only names it); -1: by argv[0]
  bool fScript = false;  // its interpreter reads it as /dev/fd/3, left open for it
  HLISTED hRecheck = nullptr;  // a listed file that the program opens by its name
};

// What a start opened itself, closed when it is done.
struct Held {
  HLISTED hl = nullptr;
  int fd = -1;
  ~Held() {
    DosCloseListedFile(hl);
    if (fd >= 0) close(fd);
  }
};

// An ELF program or a "#!" script, started from the open file.
APIRET DirectStart(int fd, const struct stat& st, const std::string& strProgram, Launch& l) {
  ULONG flType = 0;
  APIRET rc = ExecClassifyFile(fd, st, &flType);
  if (rc == 0 && flType != (FAPPTYP_32BIT | FAPPTYP_WINDOWAPI)) rc = ENOEXEC;
  if (rc) return rc;
  // The kernel checks the execute right on the open file itself when it starts it.
  l.fdExec = fd;
  l.fScript = ExecIsScript(fd);
  l.argv = {strProgram};
  return 0;
}

APIRET DosboxCommand(const std::string& strProgram, Launch& l) {
  std::string strDosbox = ExecFindOnPath("dosbox");
  if (strDosbox.empty()) return ENOENT;
  l.argv = {strDosbox, strProgram};
  return 0;
}

// The program a name in PgmName stands for, opened: a file of the drives (the listed
// one when psd names it), else a program on PATH.
APIRET ProgramCommand(const STARTDATA* psd, Held& held, Launch& l) {
  const char* pszName = psd->PgmName;
  bool fVdm = psd->SessionType == SSF_TYPE_WINDOWEDVDM;
  if (IsProgramFullPath(pszName) || pszName[0] == '\\') {
    HLISTED hl = psd->hPgm;
    if (hl && hl->strName != pszName) return EINVAL;
    if (!hl) {
      APIRET rc = DosOpenListedFile(pszName, nullptr, TRUE, &held.hl);
      if (rc) return rc;
      hl = held.hl;
    }
    if (fVdm) {  // dosbox opens it by its name
      l.hRecheck = hl;
      return DosboxCommand(hl->strNative, l);
    }
    return DirectStart(hl->fd, hl->st, hl->strNative, l);
  }
  if (psd->hPgm) return EINVAL;
  if (strchr(pszName, '/') || strchr(pszName, '\\')) return ENOENT;  // names nothing definite
  std::string strProgram = ExecFindOnPath(pszName);
  if (strProgram.empty()) return ENOENT;
  struct stat st;
  held.fd = ExecOpenRegularFile(strProgram, &st);
  if (held.fd < 0) return (APIRET)-held.fd;
  if (fVdm) return DosboxCommand(strProgram, l);
  return DirectStart(held.fd, st, strProgram, l);
}

APIRET BuildCommand(const STARTDATA* psd, Held& held, Launch& l) {
  const char* pszName = psd->PgmName;
  std::string strArg;
  bool fArg = psd->PgmInputs != nullptr && psd->PgmInputs[0] != 0;
  if (fArg) {
    APIRET rc = InputArgument(psd->PgmInputs, strArg);
    if (rc) return rc;
  }
  bool fEditor = EqualsNoCase(pszName, "epm.exe"), fWine = EqualsNoCase(pszName, "win.com");
  if (fEditor || fWine) {  // the system editor, the Windows environment
    if (!fArg || strArg[0] != '/') return EINVAL;
    if (psd->hPgm && psd->hPgm->strName != psd->PgmInputs) return EINVAL;
    l.hRecheck = psd->hPgm;
    if (fEditor) return ExecEditorCommand(strArg, l.argv);
    std::string strWine = ExecFindOnPath("wine");
    if (strWine.empty()) return ENOENT;
    l.argv = {strWine, strArg};
    return 0;
  }
  APIRET rc = ProgramCommand(psd, held, l);
  if (rc == 0 && fArg) l.argv.push_back(strArg);
  return rc;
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

// Where a script's interpreter finds the script: the open file at this descriptor.
const int FD_SCRIPT = 3;

// Gives fd a number above the standard descriptors and FD_SCRIPT (a copy when it
// has none; the original stays open); -1 when it cannot.
int AboveScriptFd(int fd, int* pfdCopy) {
  *pfdCopy = -1;
  if (fd > FD_SCRIPT) return fd;
  *pfdCopy = fcntl(fd, F_DUPFD_CLOEXEC, FD_SCRIPT + 1);
  return *pfdCopy;
}

struct ChildPlan {
  char** apszArgv;
  char** apszEnv;
  int fdExec;    // above FD_SCRIPT, or -1
  bool fScript;  // fdExec goes to FD_SCRIPT, left open
  int fdErr;     // above FD_SCRIPT: where a failure's errno goes
  int fdLimit;   // descriptors to mark close-on-exec where close_range is missing
};

// The child between fork and exec: only async-signal-safe calls, no allocation.
[[noreturn]] void RunChild(const ChildPlan& p) {
  int err = 0;
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);  // some are refused
  setsid();
  int fdExec = p.fdExec;
  int fdNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fdNull < 0 || (fdNull == 0 ? fcntl(0, F_SETFD, 0) : dup2(fdNull, 0)) < 0) goto failed;
  if (p.fScript) {
    if (dup2(fdExec, FD_SCRIPT) < 0) goto failed;
    fdExec = FD_SCRIPT;
  }
  // Nothing but 0-2 (and the script) reaches the program.
  if (syscall(SYS_close_range, p.fScript ? FD_SCRIPT + 1 : FD_SCRIPT, ~0U, CLOSE_RANGE_CLOEXEC))
    for (int fd = p.fScript ? FD_SCRIPT + 1 : FD_SCRIPT; fd < p.fdLimit; fd++)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  sigset_t sigEmpty;
  sigemptyset(&sigEmpty);
  sigprocmask(SIG_SETMASK, &sigEmpty, nullptr);
  if (fdExec >= 0)
    syscall(SYS_execveat, fdExec, "", p.apszArgv, p.apszEnv, AT_EMPTY_PATH);
  else
    execve(p.apszArgv[0], p.apszArgv, p.apszEnv);
failed:
  err = errno;
  while (write(p.fdErr, &err, sizeof(err)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The errno of a child that failed before its program ran, read from the pipe that
// closes at its exec; 0 when the program runs.
int ChildFailure(int fdRead) {
  int err = 0;
  ssize_t cb;
  while ((cb = read(fdRead, &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  return cb == (ssize_t)sizeof(err) ? err : 0;
}

APIRET Spawn(const Launch& l, pid_t* ppid) {
  std::vector<char*> apsz;
  for (const std::string& str : l.argv) apsz.push_back(const_cast<char*>(str.c_str()));
  apsz.push_back(nullptr);
  int afdPipe[2];
  if (pipe2(afdPipe, O_CLOEXEC) != 0) return (APIRET)errno;
  int fdErrCopy, fdExecCopy = -1;
  ChildPlan plan = {apsz.data(), environ, -1, l.fScript, AboveScriptFd(afdPipe[1], &fdErrCopy), 0};
  if (l.fdExec >= 0) plan.fdExec = AboveScriptFd(l.fdExec, &fdExecCopy);
  struct rlimit rl;
  plan.fdLimit =
      getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? (int)rl.rlim_cur : 65536;
  pid_t pid = -1;
  int err = 0;
  if (plan.fdErr < 0 || (l.fdExec >= 0 && plan.fdExec < 0)) {
    err = errno;
  } else {
    // No handler of this process may run in the child before it has reset them.
    sigset_t sigAll, sigOld;
    sigfillset(&sigAll);
    pthread_sigmask(SIG_SETMASK, &sigAll, &sigOld);
    pid = fork();
    if (pid == 0) RunChild(plan);
    err = errno;
    pthread_sigmask(SIG_SETMASK, &sigOld, nullptr);
  }
  close(afdPipe[1]);
  for (int fd : {fdErrCopy, fdExecCopy})
    if (fd >= 0) close(fd);
  if (pid > 0) err = ChildFailure(afdPipe[0]);
  close(afdPipe[0]);
  if (pid < 0) return (APIRET)(err ? err : EAGAIN);
  if (err) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return (APIRET)err;
  }
  ReapLater(pid);
  *ppid = pid;
  return 0;
}

}  // namespace

// Both inheritance options give the program this process's environment (there is
// no separate shell environment to take it from); open descriptors are never passed
// on beyond 0-2 (and a script's own, 3). The session and process ids are the child's
// pid.
APIRET DosStartSession(const STARTDATA* psd, PULONG pidSession, PID* ppid) {
  if (!psd || !psd->PgmName || !psd->PgmName[0]) return EINVAL;
  Held held;
  Launch l;
  APIRET rc = BuildCommand(psd, held, l);
  // A program that opens the listed file by its name gets the name checked last.
  if (rc == 0 && l.hRecheck) rc = ExecListedStillNamed(l.hRecheck);
  if (rc) return rc;
  pid_t pid = 0;
  rc = Spawn(l, &pid);
  if (rc) return rc;
  if (pidSession) *pidSession = (ULONG)pid;
  if (ppid) *ppid = (PID)pid;
  return 0;
}

/*
 * Runs code in child processes and reports how they ended, so that a crash or exit there leaves
 * the test process alive. RunInChild forks and runs a function, RunSelf starts this same
 * executable again with a changed environment, and RunToFiles runs a given program with its output
 * sent to files. The first two collect output through a pipe and read it to the end before
 * waiting, since a child blocked on a full pipe would never exit.
 */
#include "tests/common/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace korvel_test {

namespace {

// Returns once every write end of the pipe is closed, which is why callers close their own copy
// first.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  return out;
}

}  // namespace

// Ignored signals and the blocked mask survive exec, so both are reset before a program starts.
void DefaultSignals() {
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool ChildRun::Exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ChildRun RunInChild(const std::function<std::string()>& fn) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  // Buffered output would otherwise be copied into the child and could appear twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = fn();
    if (write(fds[1], out.data(), out.size()) != (ssize_t)out.size()) _exit(91);
    _exit(0);
  }
  close(fds[1]);
  if (pid > 0) run.out = ReadToEnd(fds[0]);
  close(fds[0]);
  if (pid > 0) waitpid(pid, &run.status, 0);
  return run;
}

std::string SelfPath() {
  char sz[4096];
  ssize_t cch = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
  return cch > 0 ? std::string(sz, (size_t)cch) : std::string();
}

ChildRun RunSelf(const std::vector<std::string>& argv, const std::vector<std::string>& setEnv,
                 const std::vector<std::string>& unset) {
  ChildRun run;
  std::vector<std::string> env;
  for (char** pp = environ; *pp; pp++) {
    bool fDrop = false;
    // The '=' test demands the full name: unsetting "AB" keeps "ABC=1".
    for (const std::string& name : unset)
      fDrop |= strncmp(*pp, name.c_str(), name.size()) == 0 && (*pp)[name.size()] == '=';
    for (const std::string& set : setEnv)
      fDrop |= strncmp(*pp, set.c_str(), set.find('=') + 1) == 0;
    if (!fDrop) env.push_back(*pp);
  }
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  std::vector<char*> envp, args;
  // These pointers refer to the strings in env, which must not change until the spawn.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only stderr is captured; stdout stays shared with the parent.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = 0;
  std::string exe = SelfPath();
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc == 0) run.out = ReadToEnd(fds[0]);
  close(fds[0]);
  if (rc == 0) waitpid(pid, &run.status, 0);
  return run;
}

// The file is tested before the clock, so an existing one is found even with a zero timeout.
bool WaitForFile(const std::string& path, int cMillis) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cMillis);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int RunToFiles(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath, const std::vector<std::string>& setEnv) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    DefaultSignals();
    int fdIn = open("/dev/null", O_RDONLY);
    int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = errPath.empty() ? 2 : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(120);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    // putenv keeps the pointer itself, hence the copy.
    for (const std::string& e : setEnv) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(123);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // Death by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace korvel_test

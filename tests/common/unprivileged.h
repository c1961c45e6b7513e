// Permission tests: a child process that runs as user and group nobody (65534).
// Only root can become another user, and a permission check run as root proves
// nothing, so such tests skip without root. Root keeps its supplementary groups
// (group 0 under sudo) unless they are dropped too, hence setgroups first.
#pragma once
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/child.h"

namespace korvel_test {

inline constexpr uid_t kNobodyId = 65534;

// In a test body: skip the test when this process cannot drop to nobody.
#define KORVEL_SKIP_UNLESS_ROOT()                                                      \
  do {                                                                                 \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the test runs a child as nobody"; \
  } while (0)

// In a child process: no supplementary groups, then group, then user nobody (the
// group first: once the user is dropped it may no longer be changed). False when
// any step fails or a group is left.
inline bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobodyId, kNobodyId, kNobodyId) == 0 &&
         setresuid(kNobodyId, kNobodyId, kNobodyId) == 0 && getgroups(0, nullptr) == 0;
}

// Whether nobody may execute the file at path (every folder above it searchable).
inline bool NobodyCanExecute(const std::string& path) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(DropToNobody() && access(path.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program that nobody can start: the file itself when it is within nobody's reach,
// else a copy in a world-readable folder under /tmp (a build inside a 0700 home is
// not), removed when the process ends. Call only as root.
inline std::string ProgramForNobody(const std::string& path) {
  struct Copy {
    std::string dir;
    pid_t owner = getpid();
    ~Copy() {
      std::error_code ec;
      if (!dir.empty() && getpid() == owner) std::filesystem::remove_all(dir, ec);
    }
  };
  static Copy copy;
  if (NobodyCanExecute(path)) return path;
  if (copy.dir.empty()) {
    char tmpl[] = "/tmp/korvel-bin-XXXXXX";
    if (!mkdtemp(tmpl)) return path;
    chmod(tmpl, 0755);
    copy.dir = tmpl;
  }
  std::filesystem::path to =
      std::filesystem::path(copy.dir) / std::filesystem::path(path).filename();
  std::error_code ec;
  std::filesystem::copy_file(path, to, std::filesystem::copy_options::overwrite_existing, ec);
  chmod(to.c_str(), 0755);
  return ec ? path : to.string();
}

// Runs fn in a child process, as nobody when we are root (tests whose point is the
// drop skip first with KORVEL_SKIP_UNLESS_ROOT); returns what fn returned, and the
// child's exit status in *pStatus (90 when the drop failed).
template <typename Fn>
std::string RunUnprivileged(Fn fn, int* pStatus) {
  ChildRun run = RunInChild([&]() -> std::string {
    if (geteuid() == 0 && !DropToNobody()) _exit(90);
    return fn();
  });
  *pStatus = run.status;
  return run.out;
}

// A check run in a child as nobody: fn returns 0 when every step passed, else the
// number of the step that failed, which becomes the exit code (90: the drop failed).
template <typename Fn>
int CheckAsNobody(Fn fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(DropToNobody() ? fn() : 90);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// For one scope this process acts as nobody toward the file system (effective ids,
// no supplementary groups), so that a check made in this very process (a dialog's
// deletion, say) meets nobody's rights; root's ids and groups come back at the end,
// a failed assertion in between included. Only for root.
class ActAsNobody {
 public:
  ActAsNobody() {
    int c = getgroups(0, nullptr);
    if (c > 0) {
      groups_.resize((size_t)c);
      c = getgroups(c, groups_.data());
    }
    ok_ =
        c >= 0 && setgroups(0, nullptr) == 0 && setegid(kNobodyId) == 0 && seteuid(kNobodyId) == 0;
  }
  ~ActAsNobody() {
    bool fBack =
        seteuid(0) == 0 && setegid(0) == 0 && setgroups(groups_.size(), groups_.data()) == 0;
    EXPECT_TRUE(fBack) << "root's ids not restored";
  }
  ActAsNobody(const ActAsNobody&) = delete;
  ActAsNobody& operator=(const ActAsNobody&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<gid_t> groups_;
  bool ok_ = false;
};

}  // namespace korvel_test

// A real bind mount of a folder of a listed file system: korvel-find --all lists
// each file in it once, not once per place it is mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Runs korvel-find with args in a mount namespace of its own in which src is bound
// at dst (nothing is bound when src is empty); its standard output.
std::string FindInNamespace(const std::string& src, const std::string& dst,
                            const std::vector<std::string>& args, int* pExit) {
  fs::path out = fs::path(dst).parent_path() / "out";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(120);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(121);
    if (!src.empty() && mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(122);
    std::vector<char*> argv{(char*)KORVEL_FIND_PATH};
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(KORVEL_FIND_PATH, argv.data());
    _exit(123);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *pExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return korvel_test::FileBytes(out);
}

TEST(BindMount, AllDrivesListABoundFolderOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // On the build's file system, which the drive table lists (a temporary folder may
  // be on a tmpfs, which it does not).
  fs::path base = fs::path(KORVEL_ARTIFACT_DIR) / ("bind-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "data/sub");
  fs::create_directories(base / "mnt");
  std::string strProbe = "korvel-bind-probe-" + std::to_string(getpid()) + ".txt";
  std::ofstream(base / "data/sub" / strProbe) << "only one copy\n";
  std::vector<std::string> args{"--all", "--matching", "--null", "--spec", strProbe};

  int rc = -1;
  std::string strPlain = FindInNamespace("", (base / "mnt").string(), args, &rc);
  if (rc == 121) GTEST_SKIP() << "no mount namespaces here";
  ASSERT_EQ(rc, 0);
  std::string strBound =
      FindInNamespace((base / "data").string(), (base / "mnt").string(), args, &rc);
  ASSERT_NE(rc, 122) << "the bind mount failed";
  EXPECT_EQ(rc, 0);
  std::string strWant = fs::canonical(base / "data/sub" / strProbe).string() + std::string(1, '\0');
  EXPECT_EQ(strPlain, strWant);
  EXPECT_EQ(strBound, strWant);  // not a second time under mnt/
  fs::remove_all(base);
}

}  // namespace

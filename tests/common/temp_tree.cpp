/*
 * Builds and tears down throwaway folders under /tmp for tests. The constructor creates the folder
 * and keeps its path, against which Dir, Dirs and File resolve their relative names. Dir and File
 * need the parent folder to exist, so Dirs comes first for nested paths. The destructor hands the
 * path to RemoveTree, which runs chmod and then rm as child processes.
 */
#include "tests/common/temp_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace korvel_test {

namespace {

// Runs a program with its arguments, no shell between; true when it exits with 0.
bool RunQuietly(const char* const* argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The rc test comes first: after a failed spawn pid may still be 0, and waitpid(0) would reap an
  // unrelated child of this process group.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool RemoveTree(const std::string& path) {
  // chmod and rm walk by descriptors, so that trees deeper than PATH_MAX go too.
  const char* chmodArgv[] = {"chmod", "-R", "u+rwx", "--", path.c_str(), nullptr};
  RunQuietly(chmodArgv);  // fails on links it cannot follow: harmless
  const char* rmArgv[] = {"rm", "-rf", "--", path.c_str(), nullptr};
  RunQuietly(rmArgv);
  // The exit codes above are ignored; success means the path is gone. Another error, such as
  // EACCES, counts as something left.
  return access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

TempTree::TempTree(const char* pszTag) {
  std::string tmpl = std::string("/tmp/korvel-") + pszTag + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    abort();
  }
  path_ = tmpl;
  // mkdtemp creates the folder with mode 0700.
  chmod(path_.c_str(), 0755);
}

TempTree::~TempTree() {
  if (!RemoveTree(path_)) fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

void TempTree::Dir(const std::string& rel, mode_t mode) const {
  std::string full = *this / rel;
  if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << full;
  // mkdir's mode is cut by the umask and ignored for an existing folder, so the mode is set
  // separately.
  if (chmod(full.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << full;
}

void TempTree::Dirs(const std::string& rel) const {
  std::error_code ec;
  std::filesystem::create_directories(*this / rel, ec);
  if (ec) ADD_FAILURE() << "mkdir -p " << (*this / rel) << ": " << ec.message();
}

void TempTree::File(const std::string& rel, const std::string& data, time_t mtime,
                    mode_t mode) const {
  std::string full = *this / rel;
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "create " << full;
    return;
  }
  if (!data.empty() && write(fd, data.data(), data.size()) != (ssize_t)data.size())
    ADD_FAILURE() << "write " << full;
  if (mtime) {
    // Access time, then modification time; set after the write, which would otherwise move the
    // latter to now.
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    futimens(fd, ts);
  }
  fchmod(fd, mode);  // whatever the umask
  close(fd);
}

// Empty parts are kept: "a,,b" split at ',' gives "a" and "", and drops "b".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0, at;
  while ((at = text.find(sep, from)) != std::string::npos) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return parts;
}

std::string RealPath(const std::string& path) {
  char* psz = realpath(path.c_str(), nullptr);
  std::string s = psz ? psz : path;
  free(psz);
  return s;
}

}  // namespace korvel_test

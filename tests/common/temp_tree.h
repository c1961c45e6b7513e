// A temporary folder for one test, removed with everything in it when it goes out of
// scope (permissions given back first, however deep the tree), and small helpers to
// build a tree in it with the native calls.
#pragma once
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace korvel_test {

class TempTree {
 public:
  // A new folder /tmp/korvel-<tag>-XXXXXX, mode 0755: tests that drop privileges must
  // reach it.
  explicit TempTree(const char* pszTag = "tree");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  // The native path of rel inside the folder (the folder itself for "").
  std::string operator/(const std::string& rel) const {
    return rel.empty() ? path_ : path_ + "/" + rel;
  }

  // Each adds a test failure when the call fails.
  void Dir(const std::string& rel, mode_t mode = 0755) const;  // an existing one is fine
  void Dirs(const std::string& rel) const;                     // with every parent
  void File(const std::string& rel, const std::string& data = "", time_t mtime = 0,
            mode_t mode = 0644) const;  // mtime 0: now

 private:
  std::string path_;
};

// The whole content of a file, byte for byte ("" when it cannot be read).
std::string FileBytes(const std::string& path);
// The records of text that each end with sep (a last part without it is not one).
std::vector<std::string> Split(const std::string& text, char sep);
// The path with every link resolved (as given when it cannot be resolved).
std::string RealPath(const std::string& path);

// Removes path and everything under it, however deep and whatever its permissions.
// False when something is left.
bool RemoveTree(const std::string& path);

}  // namespace korvel_test

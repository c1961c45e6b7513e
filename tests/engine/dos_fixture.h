// A temporary folder used as drive D: (with C: as "/"), and small helpers to build
// trees in it with the native calls.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/queue.h"
#include "platform/dos/testing.h"
#include "tests/common/drives.h"
#include "tests/common/temp_tree.h"

namespace dos_test {

const ULONG DRIVE_C = korvel_test::kDriveC, DRIVE_D = korvel_test::kDriveD;

class TempDrive : public ::testing::Test {
 protected:
  // Members go in reverse: the drive table is emptied (no descriptor on the folder
  // left open) before the folder goes, whatever its depth.
  korvel_test::TempTree tree{"dos"};
  korvel_test::DriveTableGuard driveTable;
  std::string root = tree.path();  // native path of D:'s root

  void SetUp() override { Install(); }
  void Install(const char* pszCurDir = "") {
    korvel_test::UseRootAndFolder(root, DRIVE_D, pszCurDir);
  }

  std::string N(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }
  void MkDir(const std::string& rel, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(N(rel).c_str(), mode), 0) << rel;
    chmod(N(rel).c_str(), mode);
  }
  void MkFile(const std::string& rel, const std::string& data = "", mode_t mode = 0644) {
    int fd = open(N(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    chmod(N(rel).c_str(), mode);
  }
  void MkLink(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), N(rel).c_str()), 0) << rel;
  }
};

// The calling thread's queue for one test: its own when it can create one, else the
// one that an earlier test left on the thread, emptied first and afterwards.
struct ThreadQueue {
  HMQ hmq = MqCreate();
  bool fOwn = hmq != NULLHANDLE;
  ThreadQueue() {
    if (!fOwn) hmq = MqQueryCurrent();
    Drain();
  }
  ~ThreadQueue() {
    if (fOwn)
      MqDestroy(hmq);
    else
      Drain();
  }
  void Drain() {
    QMSG q;
    while (MqGet(hmq, &q, FALSE)) {
    }
  }
};

inline std::string CurDir(ULONG ulDrive = 0) {
  std::vector<char> buf(64);
  ULONG cb = buf.size();
  APIRET rc = DosQueryCurrentDir(ulDrive, buf.data(), &cb);
  if (rc == ERANGE) {
    buf.resize(cb);
    rc = DosQueryCurrentDir(ulDrive, buf.data(), &cb);
  }
  return rc == 0 ? std::string(buf.data()) : "<error " + std::to_string(rc) + ">";
}

inline ULONG CurDisk() {
  ULONG ul = 0;
  DosQueryCurrentDisk(&ul, nullptr);
  return ul;
}

struct Found {
  std::string name;
  ULONG attr;
  uint64_t cb;
  bool operator<(const Found& o) const { return name < o.name; }
};

// Every entry a search returns, in the order returned.
inline std::vector<Found> FindAll(const std::string& spec, ULONG flMask,
                                  APIRET* prcFirst = nullptr) {
  std::vector<Found> out;
  HDIR hdir = HDIR_CREATE;
  FILEFINDBUF3 fb;
  ULONG c = 1;
  APIRET rc = DosFindFirst(spec.c_str(), &hdir, flMask, &fb, sizeof fb, &c, FIL_STANDARD);
  if (prcFirst) *prcFirst = rc;
  if (rc != 0) return out;
  do {
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(size_t(fb.cchName), strlen(fb.achName));
    out.push_back({std::string(fb.achName, fb.cchName), fb.attrFile, fb.cbFile});
    c = 1;
  } while (DosFindNext(hdir, &fb, sizeof fb, &c) == 0);
  EXPECT_EQ(DosFindClose(hdir), 0u);
  return out;
}

inline int CountOpenFds() {
  int n = 0;
  for (int fd = 0; fd < 65536; fd++)
    if (fcntl(fd, F_GETFD) != -1) n++;
  return n;
}

}  // namespace dos_test

// Fixtures of the search tests: real trees in temporary folders used as drives,
// and a runner that drives SearchThread through a queue like the dialog does.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/search.h"
#include "engine/search_internal.h"
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/queue.h"
#include "tests/common/unprivileged.h"

namespace korvel_test {

// A temporary directory removed with everything in it (permissions restored first).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/korvel-h2-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (!p) abort();
    path_ = p;
    chmod(path_.c_str(), 0755);  // tests that drop privileges walk it as nobody
  }
  ~TempDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void Dir(const std::string& rel, mode_t mode = 0755) const {
    std::string full = *this / rel;
    if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << full;
    chmod(full.c_str(), mode);
  }
  // A file with optional contents and last-write time (seconds since the epoch).
  void File(const std::string& rel, const std::string& data = "", time_t mtime = 0) const {
    std::string full = *this / rel;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      ADD_FAILURE() << "create " << full;
      return;
    }
    if (!data.empty() && write(fd, data.data(), data.size()) != (ssize_t)data.size())
      ADD_FAILURE() << "write " << full;
    if (mtime) {
      struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
      futimens(fd, ts);
    }
    close(fd);
  }

 private:
  std::string path_;
};

// Installs folders as drives C:, D:, ... with C: current at pszCurDir.
inline void UseDrives(const std::vector<std::string>& roots, const char* pszCurDir = "") {
  std::vector<DriveEntry> drives;
  ULONG ul = 3;
  for (const std::string& root : roots) {
    DriveEntry e;
    e.ulDrive = ul++;
    e.mountPoint = root;
    e.fsType = "ext4";
    e.source = "/dev/test";
    drives.push_back(e);
  }
  DosTestSetDriveTable(drives, 3, pszCurDir);
}

inline HMQ TestQueue() {
  HMQ hmq = MqQueryCurrent();
  return hmq ? hmq : MqCreate();
}

struct Found {
  std::string name, path;
  uint64_t size = 0;
  CDATE date{};
  CTIME time{};
};

struct RunResult {
  std::vector<ULONG> msgs;                           // as received from the queue
  std::vector<std::pair<ULONG, std::string>> texts;  // text written before each post
  std::vector<Found> results;                        // ResultTable 1 .. cResults-1
  LONG cResults = 0;
  ULONG cFiles = 0;
  std::string status;  // szStatus after the run
  bool tableNullAfterFailure = true;
};

inline std::mutex& ReportMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::pair<ULONG, std::string>>& Reports() {
  static std::vector<std::pair<ULONG, std::string>> v;
  return v;
}
inline void RecordReport(ULONG msg, PCSZ psz) {
  std::lock_guard<std::mutex> lock(ReportMutex());
  Reports().emplace_back(msg, psz ? psz : "");
}

inline SEARCHREQUEST MakeRequest(const std::string& path, const std::string& spec = "*.*",
                                 bool fDuplicates = true) {
  SEARCHREQUEST req;
  memset(&req, 0, sizeof(req));
  snprintf(req.szPath, sizeof(req.szPath), "%s", path.c_str());
  snprintf(req.szFileSpec, sizeof(req.szFileSpec), "%s", spec.c_str());
  req.fDuplicates = fDuplicates ? 1 : 0;
  return req;
}

// Runs one search to its end as the dialog would, then releases the result table.
// Checks that nothing is posted after the last message and that no block is left.
inline RunResult RunSearch(SEARCHREQUEST& req) {
  RunResult r;
  HMQ hmq = TestQueue();
  HWND hwnd = MqCreateHandle(hmq);
  req.hwndSearch = hwnd;
  {
    std::lock_guard<std::mutex> lock(ReportMutex());
    Reports().clear();
  }
  pfnSearchReportHook = RecordReport;
  TID tid = 0;
  EXPECT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, 90000), 0u);
  for (;;) {
    QMSG q;
    if (!MqGetTimeout(hmq, &q, 120000)) {
      ADD_FAILURE() << "search did not end";
      DosKillThread(tid);
      break;
    }
    r.msgs.push_back(q.msg);
    if (q.msg == UM_SEARCHDONE || q.msg == UM_SEARCHFAILED) break;
  }
  DosWaitThread(tid);
  QMSG q;
  EXPECT_FALSE(MqGetTimeout(hmq, &q, 20)) << "message after the last one: " << q.msg;
  pfnSearchReportHook = nullptr;
  {
    std::lock_guard<std::mutex> lock(ReportMutex());
    r.texts = Reports();
  }
  char sz[CCHSTATUS];
  QuerySearchStatus(&req, sz, sizeof(sz));
  r.status = sz;
  r.cFiles = cFiles;
  r.cResults = cResults;
  if (!r.msgs.empty() && r.msgs.back() == UM_SEARCHDONE) {
    EXPECT_NE(req.pResultTable, nullptr);
    EXPECT_EQ(req.pFileTable, nullptr);
    const FileRecord* pTable = req.pResultTable;
    EXPECT_EQ(pTable[0].szName, nullptr);  // index 0 is all zero
    EXPECT_EQ(pTable[0].szPath, nullptr);
    EXPECT_EQ(pTable[0].cbFile, 0u);
    for (LONG i = 1; i < cResults; i++) {
      Found f;
      f.name = pTable[i].szName;
      f.path = pTable[i].szPath;
      f.size = pTable[i].cbFile;
      f.date = pTable[i].cdateCreated;
      f.time = pTable[i].ctimeCreated;
      r.results.push_back(f);
    }
    EXPECT_EQ(pTable[cResults].szName, nullptr);  // the slot after the last result
  } else {
    r.tableNullAfterFailure = req.pResultTable == nullptr && req.pFileTable == nullptr;
  }
  FreeResultTable(&req);
  EXPECT_EQ(cSearchBlocks.load(), 0) << "blocks left after the run";
  MqDestroyHandle(hwnd);
  return r;
}

inline std::vector<std::string> Names(const RunResult& r) {
  std::vector<std::string> v;
  for (const Found& f : r.results) v.push_back(f.name);
  return v;
}

inline std::vector<std::string> FullNames(const RunResult& r) {
  std::vector<std::string> v;
  for (const Found& f : r.results) v.push_back(f.path + f.name);
  return v;
}

// Runs fn in a child process, as nobody when we are root (tests whose point is the
// drop skip first with KORVEL_SKIP_UNLESS_ROOT); returns what the child wrote to its
// pipe, and its exit status in *pStatus.
template <typename Fn>
std::string RunUnprivileged(Fn fn, int* pStatus) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && !DropToNobody()) _exit(90);
    std::string out = fn();
    if (write(fds[1], out.data(), out.size()) != (ssize_t)out.size()) _exit(91);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *pStatus = status;
  return out;
}

// Entry hook of the stop tests: on whichever thread reads entry ulStopAt, it notes that
// the entry was reached and waits there until the stop is asked.
inline std::atomic<ULONG> ulStopAt{0};
inline std::atomic<bool> fStopReached{false};
inline void StopHook(ULONG cEntries) {
  if (cEntries != ulStopAt.load()) return;
  fStopReached = true;
  while (!DosStopRequested()) usleep(200);
}

}  // namespace korvel_test

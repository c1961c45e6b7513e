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
#include "platform/dos/dos.h"
#include "platform/dos/queue.h"
#include "platform/dos/testing.h"
#include "tests/common/drives.h"
#include "tests/common/hooks.h"
#include "tests/common/temp_tree.h"
#include "tests/common/unprivileged.h"

namespace korvel_test {

// The search tests' temporary trees.
using TempDir = TempTree;

// Installs folders as drives C:, D:, ... with C: current at pszCurDir.
inline void UseDrives(const std::vector<std::string>& roots, const char* pszCurDir = "") {
  UseFolderDrives(roots, pszCurDir);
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
  HookGuard reportHook(pfnSearchReportHook, RecordReport);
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

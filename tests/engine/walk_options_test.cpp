// The walk's choices from the request, in both walks on the same real trees: folders
// with a leading period walked when asked, and folders that cannot be entered or read
// reported (as nobody, supplementary groups dropped) while the rest is still walked.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include "engine/walk_parallel.h"
#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

// Runs the sequential and the parallel walk over one tree and reduces each run to plain strings
// that can be compared. Walk puts the request's choices in a SEARCHRUN, publishes it through
// pRunCurrent, and copies the records into an Outcome, while Collect adds the folders that could
// not be used. The tests sort the sequential records before checking them against a written list,
// since directory order is up to the file system. The parallel records are then compared unsorted
// with the sequential ones, so the order must match as well. Walk relies on the globals
// pRunCurrent and cFiles, so calls in one process must not overlap.
struct Outcome {
  std::vector<std::string> records;     // "name|path", in the walk's order
  std::vector<std::string> unreadable;  // "path|errno", sorted
};

// pv is the Outcome that Walk stored in pvUnreadable. The reason is kept as its number, so a
// denied C:\closed becomes "C:\closed|13" where EACCES is 13.
void Collect(void* pv, const char* pszPath, int iErrno) {
  static_cast<Outcome*>(pv)->unreadable.push_back(std::string(pszPath) + "|" +
                                                  std::to_string(iErrno));
}

// One walk of start on this thread: the sequential one for cThreads 0, else the
// parallel one.
struct Limits {
  // 0 sets no limit: the period test leaves it at 0 and still expects a file four levels down.
  ULONG ulMaxDepth = 0;
  // Only the pointers are held, so the pattern strings must outlive the walk.
  std::vector<const char*> excludes;
};

Outcome Walk(const std::string& start, ULONG cThreads, bool fHidden, ULONG flTypes = 0,
             const Limits& limits = Limits()) {
  Outcome o;
  SEARCHRUN run;
  memset(&run, 0, sizeof run);
  run.pTable = (FileRecord*)SearchAlloc((size_t)MAX_FILES * sizeof(FileRecord), 0);
  run.cAlloc = MAX_FILES;
  run.pStore = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), 0);
  run.fHidden = fHidden;
  run.flTypes = flTypes;
  run.ulMaxDepth = limits.ulMaxDepth;
  // Borrows the vector's array, so limits must stay unchanged until the walk returns. A default
  // argument lives long enough, to the end of the caller's full expression.
  run.apszExclude = limits.excludes.data();
  run.cExclude = (ULONG)limits.excludes.size();
  run.pfnUnreadable = Collect;
  run.pvUnreadable = &o;
  // The walk functions take no run argument, so this must be set before either is called. It is
  // cleared afterwards because run is a local of this function.
  pRunCurrent = &run;
  // The count is global and would otherwise still hold the files of the previous walk.
  cFiles = 0;
  if (cThreads == 0)
    WalkDirectory(start.c_str(), "*.*");
  else
    WalkDirectoryParallel(start.c_str(), "*.*", cThreads);
  pRunCurrent = nullptr;
  // Records start at index 0 here, unlike the result table of a full search, whose first result is
  // at 1. The strings are copied before the table and the store are released.
  for (ULONG i = 0; i < cFiles; i++)
    o.records.push_back(std::string(run.pTable[i].szName) + "|" + run.pTable[i].szPath);
  // Sorted so that the comparison does not depend on the order in which folders were reported.
  std::sort(o.unreadable.begin(), o.unreadable.end());
  SearchFree(run.pTable);
  StoreFree(run.pStore);
  return o;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += e + "\n";
  return s;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(WalkOptions, FoldersWithALeadingPeriodOnlyWhenAsked) {
  TempDir t;
  t.Dirs("a/.hid/.deeper");
  t.Dirs(".top");
  t.File("a/x");
  t.File("a/.dotfile");
  t.File("a/.hid/x");
  t.File("a/.hid/.deeper/y");
  t.File(".top/z");
  UseDrives({t.path()});
  struct Case {
    bool fHidden;
    // The period rule concerns folders only, so .dotfile is expected in both cases.
    std::vector<std::string> records;  // sorted
  } cases[] = {
      {false, {".dotfile|C:\\a\\", "x|C:\\a\\"}},
      {true,
       {".dotfile|C:\\a\\", "x|C:\\a\\", "x|C:\\a\\.hid\\", "y|C:\\a\\.hid\\.deeper\\",
        "z|C:\\.top\\"}},
  };
  for (const Case& c : cases) {
    Outcome seq = Walk("C:\\", 0, c.fHidden);
    EXPECT_EQ(Sorted(seq.records), c.records) << "hidden " << c.fHidden;
    EXPECT_TRUE(seq.unreadable.empty()) << Joined(seq.unreadable);
    for (ULONG cThreads : {1u, 4u}) {
      Outcome par = Walk("C:\\", cThreads, c.fHidden);
      EXPECT_EQ(par.records, seq.records) << "hidden " << c.fHidden << ", threads " << cThreads;
      EXPECT_TRUE(par.unreadable.empty()) << Joined(par.unreadable);
    }
  }
}

// Each start, walked as nobody: what could not be entered (000) or read (333) is
// reported with its reason, and everything else is walked as before.
TEST(WalkOptions, UnreadableFoldersAreReportedAndTheRestWalked) {
  KORVEL_SKIP_UNLESS_ROOT();
  TempDir t;
  t.Dirs("open/deep/shut");
  t.Dirs("listless/inner");
  t.Dir("closed");
  t.File("open/x");
  t.File("open/deep/x");
  t.File("open/deep/shut/x");
  t.File("listless/x");
  t.File("listless/inner/y");
  t.File("closed/x");
  chmod((t / "open/deep/shut").c_str(), 0000);
  // Mode 0333 lets the folder be entered but not listed. Its subfolder inner is therefore never
  // seen, and neither y nor a report for inner is expected.
  chmod((t / "listless").c_str(), 0333);
  chmod((t / "closed").c_str(), 0000);
  UseDrives({t.path()});
  const std::string kDenied = "|" + std::to_string(EACCES);
  struct Case {
    const char* start;
    std::vector<std::string> records;  // sorted
    std::vector<std::string> unreadable;
  } cases[] = {
      {"C:\\",
       {"x|C:\\open\\", "x|C:\\open\\deep\\"},
       {"C:\\closed" + kDenied, "C:\\listless" + kDenied, "C:\\open\\deep\\shut" + kDenied}},
      {"C:\\open", {"x|C:\\open\\", "x|C:\\open\\deep\\"}, {"C:\\open\\deep\\shut" + kDenied}},
      {"C:\\listless", {}, {"C:\\listless" + kDenied}},
      {"C:\\closed", {}, {"C:\\closed" + kDenied}},
  };
  for (const Case& c : cases) {
    for (ULONG cThreads : {0u, 1u, 4u}) {
      int status = 0;
      std::string got = RunUnprivileged(
          [&]() {
            Outcome o = Walk(c.start, cThreads, false);
            // The "--" line separates records from reports, so an entry in the wrong list changes
            // the text. For C:\closed the whole result is "--" followed by "C:\closed|13".
            return Joined(Sorted(o.records)) + "--\n" + Joined(o.unreadable);
          },
          &status);
      EXPECT_EQ(got, Joined(c.records) + "--\n" + Joined(c.unreadable))
          << c.start << ", threads " << cThreads;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// Kinds chosen before anything is recorded, the same in both walks.
TEST(WalkOptions, KindsOfFileKept) {
  TempDir t;
  t.Dir("d");
  t.File("d/file");
  ASSERT_EQ(mkfifo((t / "d/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", (t / "d/link").c_str()), 0);
  // Points to the parent folder, so following it would walk the tree again. It is expected as a
  // link, not as a folder.
  ASSERT_EQ(symlink("..", (t / "d/uplink").c_str()), 0);
  int fdSock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = t / "d/sock";
  // Strictly less, because the copy below also takes the terminating null.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(fdSock, (sockaddr*)&addr, sizeof addr), 0);
  // Closing the descriptor leaves the bound name in the folder, so the walk still finds sock.
  close(fdSock);
  UseDrives({t.path()});
  struct Case {
    // 0 keeps every kind. The folder d is walked whichever kinds are chosen, and is not itself a
    // record.
    ULONG flTypes;
    std::vector<std::string> names;  // sorted
  } cases[] = {
      {0, {"file", "link", "pipe", "sock", "uplink"}},
      {WALKTYPE_FILE, {"file"}},
      {WALKTYPE_LINK, {"link", "uplink"}},
      {WALKTYPE_PIPE | WALKTYPE_SOCKET, {"pipe", "sock"}},
      {WALKTYPE_BLOCK | WALKTYPE_CHAR, {}},
  };
  for (const Case& c : cases) {
    Outcome seq = Walk("C:\\", 0, false, c.flTypes);
    std::vector<std::string> names;
    for (const std::string& r : seq.records) names.push_back(r.substr(0, r.find('|')));
    EXPECT_EQ(Sorted(names), c.names) << "types " << c.flTypes;
    for (ULONG cThreads : {1u, 4u}) {
      Outcome par = Walk("C:\\", cThreads, false, c.flTypes);
      EXPECT_EQ(par.records, seq.records) << "types " << c.flTypes << ", threads " << cThreads;
    }
  }
}

// The depth counts the start's own entries as level 1; an excluded name leaves out a
// folder (and all below it) or a file, by the pattern rule of the file specification.
TEST(WalkOptions, DepthAndExcludedNames) {
  TempDir t;
  t.Dirs("a/b/c");
  t.Dirs("Skip/in");
  for (const char* f : {"x", "a/x", "a/b/x", "a/b/c/x", "Skip/x", "Skip/in/x", "a/old.TMP", "y"})
    t.File(f);
  UseDrives({t.path()});
  struct Case {
    // With 2, a/x is kept and a/b/x, at level 3, is not; 4 is just enough for a/b/c/x.
    ULONG ulMaxDepth;
    // Case is ignored: "skip" removes Skip with its contents, "B" removes a/b and so c below it,
    // and "*.tmp" removes old.TMP. "?" leaves nothing, since x, y and a go at the top and,
    // although Skip is still walked, both files under it are named x.
    std::vector<const char*> excludes;
    std::vector<std::string> records;  // sorted
  } cases[] = {
      {1, {}, {"x|C:\\", "y|C:\\"}},
      {2, {}, {"old.TMP|C:\\a\\", "x|C:\\", "x|C:\\Skip\\", "x|C:\\a\\", "y|C:\\"}},
      {4,
       {},
       {"old.TMP|C:\\a\\", "x|C:\\", "x|C:\\Skip\\", "x|C:\\Skip\\in\\", "x|C:\\a\\",
        "x|C:\\a\\b\\", "x|C:\\a\\b\\c\\", "y|C:\\"}},
      {0, {"skip", "B", "*.tmp"}, {"x|C:\\", "x|C:\\a\\", "y|C:\\"}},
      {0, {"?"}, {}},
      {2, {"*.*"}, {}},
      {3,
       {"c", "y"},
       {"old.TMP|C:\\a\\", "x|C:\\", "x|C:\\Skip\\", "x|C:\\Skip\\in\\", "x|C:\\a\\",
        "x|C:\\a\\b\\"}},
  };
  for (const Case& c : cases) {
    Limits limits{c.ulMaxDepth, c.excludes};
    std::string what = "depth " + std::to_string(c.ulMaxDepth) + ", first exclude " +
                       (c.excludes.empty() ? "-" : c.excludes[0]);
    Outcome seq = Walk("C:\\", 0, false, 0, limits);
    EXPECT_EQ(Sorted(seq.records), c.records) << what;
    for (ULONG cThreads : {1u, 4u}) {
      Outcome par = Walk("C:\\", cThreads, false, 0, limits);
      EXPECT_EQ(par.records, seq.records) << what << ", threads " << cThreads;
    }
  }
}

// The parallel walk against the sequential one on the same trees, hostile ones among
// them: the same records in the same order, byte for byte, and the same current
// directories afterwards; then whole runs with their messages.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/walk_parallel.h"
#include "platform/dos/tree.h"
#include "tests/common/child.h"
#include "tests/common/memory.h"
#include "tests/engine/test_util.h"

// After the types: it defines CTIME as a terminal setting.
#include <sys/mount.h>

using namespace korvel_test;

namespace {

struct Walked {
  std::vector<std::string> records;  // name, path, size, date and time of each, in order
  std::string curDirs;               // current drive and every drive's directory after
  std::string fail;
  bool operator==(const Walked&) const = default;
};

std::string CurDirs() {
  ULONG ul = 0;
  DosQueryCurrentDisk(&ul, nullptr);
  std::string s = std::to_string(ul);
  for (ULONG d = 3; d <= 6; d++) {
    ULONG cb = 0;
    APIRET rc = DosQueryCurrentDir(d, nullptr, &cb);
    std::string dir(cb, '\0');
    if (rc == ERANGE) rc = DosQueryCurrentDir(d, dir.data(), &cb);
    s += "|" + (rc == 0 ? std::string(dir.c_str()) : "?" + std::to_string(rc));
  }
  return s;
}

// One walk on this thread into a run of its own, as the search thread sets it up:
// the sequential walk for cThreads 0, else the parallel one.
Walked Walk(const std::string& start, const std::string& spec, ULONG cThreads) {
  SEARCHRUN run;
  memset(&run, 0, sizeof run);
  run.pTable = (FileRecord*)SearchAlloc((size_t)MAX_FILES * sizeof(FileRecord), 0);
  run.cAlloc = MAX_FILES;
  run.pStore = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), 0);
  run.pDays = DayCacheCreate();
  pRunCurrent = &run;
  cFiles = 0;
  if (cThreads == 0)
    WalkDirectory(start.c_str(), spec.c_str());
  else
    WalkDirectoryParallel(start.c_str(), spec.c_str(), cThreads);
  pRunCurrent = nullptr;
  Walked w;
  for (ULONG i = 0; i < cFiles; i++) {
    const FileRecord& r = run.pTable[i];
    char sz[64];
    snprintf(sz, sizeof sz, "|%llu|%04u-%02u-%02u %02u:%02u:%02u.%u", (unsigned long long)r.cbFile,
             r.cdateCreated.year, r.cdateCreated.month, r.cdateCreated.day, r.ctimeCreated.hours,
             r.ctimeCreated.minutes, r.ctimeCreated.seconds, r.ctimeCreated.ucReserved);
    w.records.push_back(std::string(r.szName) + "|" + r.szPath + sz);
  }
  w.curDirs = CurDirs();
  w.fail = run.pszFail ? run.pszFail : "";
  SearchFree(run.pTable);
  StoreFree(run.pStore);
  DayCacheFree(run.pDays);
  EXPECT_EQ(cSearchBlocks.load(), 0) << "blocks left after the walk";
  return w;
}

std::vector<std::string> vRoots;

// Installs the folders as C:, D:, ... with every drive at its root.
void Drives(const std::vector<std::string>& roots) {
  vRoots = roots;
  UseDrives(roots);
}

// Both walks from the same state; the records of the parallel one on 1, 2 and 8
// threads must equal the sequential ones.
void ExpectSameWalks(const std::string& start, const std::string& spec,
                     const std::string& curDir = "", size_t cMin = 1) {
  std::vector<Walked> all;
  for (ULONG c : {0u, 1u, 2u, 8u}) {
    UseDrives(vRoots, curDir.c_str());  // C: current at curDir, every other drive at its root
    all.push_back(Walk(start, spec, c));
  }
  EXPECT_GE(all[0].records.size(), cMin) << start << " " << spec;
  for (size_t i = 1; i < all.size(); i++) {
    EXPECT_EQ(all[i].records, all[0].records) << start << " " << spec << " walk " << i;
    EXPECT_EQ(all[i].curDirs, all[0].curDirs) << start << " " << spec << " walk " << i;
    EXPECT_EQ(all[i].fail, all[0].fail) << start << " " << spec << " walk " << i;
  }
}

void MakeHostileTree(const TempDir& t) {
  for (const char* d :
       {"a", "a/b", "a/b/c", "A2", ".dotdir", "x.dat", "x.dat/deeper", "ro", "empty", "dir\\bs"})
    t.Dir(d);
  for (const char* f : {"README", "readme.txt", "Prog.EXE", "a/README", "a/b/Readme.md",
                        "a/b/c/readme", ".dotfile", ".dotdir/never.txt", "x.dat/a.exe",
                        "x.dat/deeper/z.EXE", "ro/in_ro.txt", "dir\\bs/inside", "back\\slash"})
    t.File(f, "data", 1600000000 + (time_t)strlen(f) * 4001);
  std::string n255(255, 'n');
  for (const std::string& n : {std::string("new\nline"), std::string("ctl\x01\x1b[0m"),
                               std::string("bad\xff\xfe utf8"), n255, std::string("star*q?")})
    t.File("a/" + n, "x");
  ASSERT_EQ(symlink(".", (t / "loop").c_str()), 0);
  ASSERT_EQ(symlink("..", (t / "a/up").c_str()), 0);
  ASSERT_EQ(symlink("a", (t / "todir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/at/all", (t / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "a/b/fifo").c_str(), 0644), 0);
  chmod((t / "ro").c_str(), 0555);
  int fd = open((t / "a/big.iso").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5368709127LL), 0);
  close(fd);
}

}  // namespace

TEST(ParallelWalk, SameRecordsAsTheSequentialWalkOnHostileTrees) {
  TempDir t;
  MakeHostileTree(t);
  Drives({t.path()});
  struct Case {
    const char* start;
    const char* spec;
    const char* curDir;
    size_t cMin;  // records the sequential walk must find at least
  } cases[] = {
      {"C:\\", "*.*", "", 20},       {"C:\\", "*", "", 20},         {"\\", "*.TXT", "a", 2},
      {"C:\\", "README.*", "", 5},   {"a", "?e*", "", 1},           {"b", "*", "a", 3},
      {"C:\\.dotdir", "*.*", "", 1}, {"C:\\nowhere", "*.*", "", 0}, {"C:\\", "nothing*", "", 0},
  };
  for (const Case& c : cases) ExpectSameWalks(c.start, c.spec, c.curDir, c.cMin);
}

TEST(ParallelWalk, SameRecordsOnDeepBroadAndHugeTrees) {
  TempDir t;
  // Ten thousand levels, a file now and then.
  t.Dir("deep");
  int fd = open((t / "deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 10000; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int fdNext = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(fdNext, 0);
    fd = fdNext;
    if (i % 997 == 0) close(openat(fd, "level.txt", O_WRONLY | O_CREAT, 0644));
  }
  close(fd);
  // One directory of 100,000 files beside many small ones.
  t.Dir("flat");
  fd = open((t / "flat").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 100000; i++) {
    char name[32];
    snprintf(name, sizeof name, "%s%06d.dat", i % 3 ? "f" : "F", i);
    close(openat(fd, name, O_WRONLY | O_CREAT, 0644));
  }
  close(fd);
  for (int i = 0; i < 300; i++) {
    std::string d = "broad/" + std::to_string(i % 30) + "/" + std::to_string(i);
    t.Dir("broad");
    t.Dir("broad/" + std::to_string(i % 30));
    t.Dir(d);
    t.File(d + "/same.txt");
    t.File(d + "/f" + std::to_string(i % 7));
  }
  Drives({t.path()});
  ExpectSameWalks("C:\\", "*.*", "", 100000 + 600 + 11);
  ExpectSameWalks("C:\\deep", "*.txt", "", 11);
}

// Huge folders (slots of their own) read between small ones: the small folders' slots
// must outlive the copying of their neighbours (slot pages are given back as they are
// copied). Each walk on one thread too, where the order of reading is fixed.
TEST(ParallelWalk, SmallFoldersBesideHugeOnesKeepTheirRecords) {
  TempDir t;
  for (int h = 0; h < 4; h++) {
    std::string d = "huge" + std::to_string(h);
    t.Dir(d);
    int fd = open((t / d).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 12000; i++)
      close(openat(fd, ("h" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
    close(fd);
  }
  for (int i = 0; i < 400; i++) {
    std::string d = "small" + std::to_string(i);
    t.Dir(d);
    for (int k = 0; k < 3; k++) t.File(d + "/s" + std::to_string(k));
  }
  Drives({t.path()});
  ExpectSameWalks("C:\\", "*.*", "", 4 * 12000 + 1200);
}

// A walk deeper than the descriptors a process may hold keeps within them.
TEST(ParallelWalk, DeepBranchingTreeWithFewDescriptors) {
  TempDir t;
  t.Dir("comb");
  int fd = open((t / "comb").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 1500; i++) {
    // Each level: a leaf with a file and the way on, so that every level waits. Names
    // and order of creation change from level to level: on whatever order the file
    // system lists them, at many levels the way on is read before the leaf, which is
    // then opened long after its parent's descriptor was given up.
    std::string leaf = "leaf" + std::to_string(i);
    const char* first = i % 2 ? "on" : leaf.c_str();
    const char* second = i % 2 ? leaf.c_str() : "on";
    ASSERT_EQ(mkdirat(fd, first, 0755), 0);
    ASSERT_EQ(mkdirat(fd, second, 0755), 0);
    close(openat(fd, (leaf + "/f").c_str(), O_WRONLY | O_CREAT, 0644));
    int fdNext = openat(fd, "on", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(fdNext, 0);
    fd = fdNext;
  }
  close(fd);
  int status = 0;
  std::string out = RunUnprivileged(
      [&] {
        struct rlimit rl = {128, 128};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return std::string("rlimit");
        Drives({t.path()});
        std::string s;
        Walked w1 = Walk("C:\\comb", "*.*", 0);
        Drives({t.path()});
        Walked w8 = Walk("C:\\comb", "*.*", 8);
        // On one thread the pending leaves are certain to outrun the kept descriptors.
        Drives({t.path()});
        cSearchOpensByParts = 0;
        Walked wOne = Walk("C:\\comb", "*.*", 1);
        s += std::to_string(w1.records.size()) + " " + std::to_string(w8.records.size()) + " " +
             std::to_string(wOne.records.size());
        s += w1 == w8 && w1 == wOne ? " same" : " different";
        s += cSearchOpensByParts > 0 ? ", opened by parts" : ", never opened by parts";
        return s;
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(out, "1500 1500 1500 same, opened by parts");
}

namespace {

// Directories three wide and six deep, a file in each: while a thread reads one, many
// are waiting with their parents' descriptors.
void MakeBushyTree(const TempDir& t, const std::string& dir, int cDepth) {
  t.Dir(dir);
  t.File(dir + "/f.txt");
  if (cDepth == 0) return;
  for (const char* sub : {"a", "b", "c"}) MakeBushyTree(t, dir + "/" + sub, cDepth - 1);
}

// Descriptors taken from outside the walk for a moment, as another thread of the
// program or a parent holds them: every one that is free, given back 30 ms later.
std::vector<int> vHeld;
std::thread thGiveBack;
void GrabEveryDescriptor(ULONG cEntries) {
  if (cEntries != 300) return;
  for (int fd; (fd = dup(0)) >= 0;) vHeld.push_back(fd);
  thGiveBack = std::thread([] {
    usleep(30 * 1000);
    for (int fd : vHeld) close(fd);
  });
}

}  // namespace

// With few descriptors free, whether held since the start or taken for a moment in the
// middle, the walk still finds every directory the reference walk finds.
TEST(ParallelWalk, EveryDirectoryWalkedWithFewDescriptorsFree) {
  TempDir t;
  MakeBushyTree(t, "bush", 6);  // 1,093 directories
  struct Case {
    rlim_t cLimit;
    int cFree;   // descriptors left free after the ones held from the start
    bool fGrab;  // every free one is taken for 30 ms during the walk
  } cases[] = {
      {1024, 20, false}, {256, 20, false}, {64, 12, false}, {1024, 200, true}, {256, 40, true}};
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks need descriptors too (they probe memory through a pipe).
    if (c.fGrab) continue;
#endif
    int status = 0;
    std::string out = RunUnprivileged(
        [&] {
          struct rlimit rl = {c.cLimit, c.cLimit};
          if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return std::string("rlimit");
          Drives({t.path()});
          Walked w0 = Walk("C:\\bush", "*.*", 0);
          int cOpen = 0;
          for (int fd = 0; fd < (int)c.cLimit; fd++) cOpen += fcntl(fd, F_GETFD) >= 0;
          for (int i = 0; i < (int)c.cLimit - cOpen - c.cFree; i++)
            if (open("/dev/null", O_RDONLY) < 0) return std::string("cannot hold");
          Drives({t.path()});
          if (c.fGrab) pfnSearchEntryHook = GrabEveryDescriptor;
          Walked w8 = Walk("C:\\bush", "*.*", 8);
          pfnSearchEntryHook = nullptr;
          if (thGiveBack.joinable()) thGiveBack.join();
          std::string s =
              std::to_string(w0.records.size()) + " " + std::to_string(w8.records.size());
          s += w0 == w8 ? " same" : " different " + w8.fail;
          return s;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(out, "1093 1093 same") << c.cLimit << " " << c.cFree << " " << c.fGrab;
  }
}

namespace {

// The most descriptors seen in the table of the thread that reads an entry, and in
// the process's own table, while the walk runs.
std::atomic<int> cMostOwn{0}, cMostShared{0};
int CountIn(const char* pszDir) {
  int c = 0;
  if (DIR* pdir = opendir(pszDir)) {
    while (readdir(pdir)) c++;
    closedir(pdir);
  }
  return c - 3;  // ".", ".." and the listing's own
}
void CountDescriptors(ULONG) {
  int cOwn = CountIn("/proc/thread-self/fd"), cShared = CountIn("/proc/self/fd");
  for (int c = cMostOwn.load(); c < cOwn && !cMostOwn.compare_exchange_weak(c, cOwn);) {
  }
  for (int c = cMostShared.load(); c < cShared && !cMostShared.compare_exchange_weak(c, cShared);) {
  }
}

}  // namespace

// However wide and deep the tree, each thread holds a few descriptors at a time: the
// directories it keeps (eight at most), a step of an open and the start's own.
// Descriptors kept for other threads would pile up here in the process's table.
TEST(ParallelWalk, FewDescriptorsOpenAtATime) {
  TempDir t;
  MakeBushyTree(t, "bush", 6);
  t.Dir("comb");
  std::string on = "comb";
  for (int i = 0; i < 300; i++) {  // a leaf at every level, waiting while the walk goes deeper
    t.Dir(on + "/leaf");
    t.File(on + "/leaf/f");
    on += "/on";
    t.Dir(on);
  }
  Drives({t.path()});
  ASSERT_EQ(DosSetCurrentDir("C:\\"), 0u);
  int cBefore = CountIn("/proc/self/fd");
  for (ULONG cThreads : {1u, 8u}) {
    cMostOwn = cMostShared = 0;
    Drives({t.path()});
    Walked w0 = Walk("C:\\", "*.*", 0);
    Drives({t.path()});
    HookGuard hook(pfnSearchEntryHook, CountDescriptors);
    Walked w = Walk("C:\\", "*.*", cThreads);
    EXPECT_TRUE(w == w0) << cThreads;
#if defined(__SANITIZE_THREAD__)
    // There the threads share the process's table: a few for each of them.
    const int cMost = cBefore + (int)cThreads * (8 + 2) + 2;
#else
    const int cMost = cBefore + 8 + 4;
#endif
    EXPECT_LE(cMostShared.load(), cMost) << cThreads << " threads";
    EXPECT_LE(cMostOwn.load(), cMost) << cThreads << " threads";
    EXPECT_GT(cMostOwn.load(), 0);
  }
}

namespace {

// The tree changes under the walk: once, at the moment the hook finds, a directory
// not yet walked is swapped for a link to a foreign tree, or the directory being
// walked is moved into the foreign tree (whose own "z" must never be walked).
std::string sChurnRoot, sForeign;
bool fChurnDone = false;
int iChurn = 0;  // 0: swap for a link; 1: move the walked directory away
void ChurnHook(ULONG) {
  if (fChurnDone) return;
  if (iChurn == 0) {
    fChurnDone = true;
    rename((sChurnRoot + "/m").c_str(), (sChurnRoot + "/m.real").c_str());
    symlink((sForeign + "/z").c_str(), (sChurnRoot + "/m").c_str());
    return;
  }
  char sz[512];
  ULONG cb = sizeof sz;
  if (DosQueryCurrentDir(3, sz, &cb) == 0 && std::string(sz) == "a\\b\\c") {
    fChurnDone = true;
    rename((sChurnRoot + "/a").c_str(), (sForeign + "/a").c_str());
  }
}

}  // namespace

// Neither walk follows a directory swapped for a link, and neither climbs out of a
// directory moved away while it was walked; both end back in the start directory.
TEST(ParallelWalk, TreeChangedDuringTheWalkNeverLeadsOutOfIt) {
  for (int kind : {0, 1}) {
    for (ULONG cThreads : {0u, 4u}) {
      if (kind == 1 && cThreads > 0) continue;  // the parallel walk never changes directory
      TempDir t, foreign;
      for (const char* d : {"a", "a/b", "a/b/c", "m", "z"}) t.Dir(d);
      for (const char* f : {"top.txt", "a/b/c/f.txt", "m/in_m.txt", "z/in_z.txt"}) t.File(f);
      foreign.Dir("z");
      foreign.File("z/foreign.txt");
      foreign.File("foreign_top.txt");
      sChurnRoot = t.path();
      sForeign = foreign.path();
      iChurn = kind;
      fChurnDone = false;
      Drives({t.path()});
      pfnSearchEntryHook = ChurnHook;
      Walked w = Walk("C:\\", "*.*", cThreads);
      pfnSearchEntryHook = nullptr;
      std::string what = (kind ? "moved, " : "link, ") + std::to_string(cThreads) + " threads";
      EXPECT_TRUE(fChurnDone) << what;
      std::string all;
      for (const std::string& r : w.records) all += r + "\n";
      EXPECT_EQ(all.find("foreign"), std::string::npos) << what << "\n" << all;
      EXPECT_NE(all.find("top.txt|C:\\|"), std::string::npos) << what << "\n" << all;
      if (kind == 1) {
        EXPECT_NE(all.find("in_z.txt|C:\\z\\|"), std::string::npos) << what;
      }
      EXPECT_EQ(w.curDirs.substr(0, 2), "3|") << what << " " << w.curDirs;
      EXPECT_EQ(w.curDirs.substr(2, 1), "|") << what << " " << w.curDirs;  // C: at its root
      // Back in the start directory itself, not only in its name.
      Walked again = Walk(".", "*.*", cThreads);
      std::string allAgain;
      for (const std::string& r : again.records) allAgain += r + "\n";
      EXPECT_EQ(allAgain.find("foreign"), std::string::npos) << what << "\n" << allAgain;
    }
  }
}

// Permissions mean nothing to root: both walks run in a child as nobody.
TEST(ParallelWalk, SameRecordsWithDirectoriesThatCannotBeEnteredOrRead) {
  KORVEL_SKIP_UNLESS_ROOT();
  TempDir t;
  for (const char* d : {"ok", "noexec", "noexec/sub", "noread", "ok2", "ok2/deeper"}) t.Dir(d);
  for (const char* f :
       {"ok/f1", "noexec/hidden1", "noread/hidden2", "ok2/f2", "ok2/deeper/f3", "f0"})
    t.File(f);
  chmod((t / "noexec").c_str(), 0644);
  chmod((t / "noread").c_str(), 0311);
  chmod((t / "ok2/deeper").c_str(), 0555);
  for (const char* start : {"C:\\", "C:\\noexec", "C:\\noread", "C:\\ok2"}) {
    int status = 0;
    std::string out = RunUnprivileged(
        [&] {
          std::string s;
          for (ULONG c : {0u, 4u}) {
            Drives({t.path()});
            Walked w = Walk(start, "*.*", c);
            for (const std::string& r : w.records) s += r + "\n";
            s += w.curDirs + "\n--\n";
          }
          return s;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    size_t iHalf = out.find("--\n");
    ASSERT_NE(iHalf, std::string::npos);
    EXPECT_EQ(out.substr(iHalf + 3), out.substr(0, iHalf + 3)) << start;
    if (std::string(start) == "C:\\") {
      EXPECT_NE(out.find("f3|C:\\ok2\\deeper\\"), std::string::npos);
    }
  }
}

TEST(ParallelWalk, MountedFileSystemInsideTheTreeIsNotWalked) {
  TempDir t;
  t.Dir("mnt");
  t.Dir("sub");
  t.File("outside.txt");
  if (geteuid() != 0 || mount("korvel-test", (t / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  t.File("mnt/inside.txt");
  t.Dir("mnt/d");
  t.File("mnt/d/inside2.txt");
  Drives({t.path()});
  ExpectSameWalks("C:\\", "*.*");
  Drives({t.path()});
  Walked w = Walk("C:\\", "*.*", 4);
  umount2((t / "mnt").c_str(), MNT_DETACH);
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].substr(0, 12), "outside.txt|");
}

// On a file system whose listings end at the first read that leaves room, folders of
// every size around the read buffer (long names fill it fast) keep every entry.
TEST(ParallelWalk, ListingsOnTmpfsKeepEveryEntry) {
  TempDir t;
  t.Dir("fs");
  if (geteuid() != 0 || mount("korvel-test", (t / "fs").c_str(), "tmpfs", 0, "size=64m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string longName(200, 'n');
  for (int cFiles : {0, 1, 560, 585, 600, 1200}) {  // about 585 fill the buffer
    std::string dir = "fs/d" + std::to_string(cFiles);
    t.Dir(dir);
    for (int i = 0; i < cFiles; i++) t.File(dir + "/" + longName + std::to_string(i));
  }
  Drives({t / "fs"});
  ExpectSameWalks("C:\\", "*.*", "", 2946);
  umount2((t / "fs").c_str(), MNT_DETACH);
}

// Whole runs: the same messages, texts, results and current directories.
TEST(ParallelWalk, WholeRunsGiveTheSameMessagesAndResults) {
  TempDir c, d;
  MakeHostileTree(c);
  d.Dir("sub");
  d.File("sub/README");
  d.File("sub/Prog.exe");
  Drives({c.path(), d.path()});
  struct Case {
    const char* start;
    bool fAll;
    bool fDuplicates;
    const char* spec;
    ULONG flFail;
    bool fStarts = false;  // D:\sub, C:\ and D:\ as the request's starts
    bool fSizes = false;   // only files of 1 to 100 bytes
  } cases[] = {
      {"C:\\", false, true, "*.*", 0},
      {"C:\\", false, false, "*.*", 0},
      {"\\", true, true, "*.*", 0},
      {"\\", true, false, "README.*", 0},
      {"C:\\", false, true, "*.*", SALLOC_WALK},
      {"C:\\", false, true, "*.*", SALLOC_STRINGS},
      {".", false, false, "*.*", 0, true},
      {".", false, true, "*.*", 0, true, true},
      {"C:\\", false, true, "*.*", 0, false, true},
  };
  for (const Case& cs : cases) {
    std::vector<RunResult> runs;
    std::vector<std::string> dirs;
    for (ULONG cThreads : {0u, 6u}) {
      Drives({c.path(), d.path()});
      HookGuard threads(cSearchThreadsWanted, cThreads);
      HookGuard failAlloc(flSearchFailAlloc, cs.flFail);
      SEARCHREQUEST req = MakeRequest(cs.start, cs.spec, cs.fDuplicates);
      req.fReferenceWalk = cThreads == 0;
      SEARCHSTART starts[3] = {{"D:\\sub", {}}, {"C:\\", {}}, {"D:\\", {}}};
      for (SEARCHSTART& st : starts) {
        if (!cs.fStarts) break;
        ASSERT_EQ(DosSetDefaultDisk(DosDriveOfPath(st.pszPath)), 0u);
        ASSERT_EQ(DosSetCurrentDir(st.pszPath), 0u);
        ASSERT_TRUE(QueryCurrentFolderId(&st.fid));
        req.pStarts = starts;
        req.cStarts = 3;
      }
      req.fSizeRange = cs.fSizes;
      req.ullMinSize = 1;
      req.ullMaxSize = 100;
      if (cs.fAll) {
        req.fAllDrives = 1;
        req.cDrives = 3;
        req.ausDrives[1] = 3;
        req.ausDrives[2] = 4;
      }
      runs.push_back(RunSearch(req));
      flSearchFailAlloc = 0;
      dirs.push_back(CurDirs());
    }
    EXPECT_EQ(runs[1].msgs, runs[0].msgs) << cs.start << cs.spec;
    EXPECT_EQ(runs[1].texts, runs[0].texts) << cs.start << cs.spec;
    EXPECT_EQ(FullNames(runs[1]), FullNames(runs[0])) << cs.start << cs.spec;
    EXPECT_EQ(runs[1].cResults, runs[0].cResults);
    EXPECT_EQ(dirs[1], dirs[0]);
    if (cs.fStarts && !cs.fDuplicates) {  // D:\sub once, inside D:'s walk, after C:'s files
      std::vector<std::string> names = FullNames(runs[0]);
      EXPECT_EQ(std::count(names.begin(), names.end(), "D:\\sub\\README"), 1);
    }
  }
}

namespace {

size_t OpenDescriptors() {
  size_t c = 0;
  if (DIR* pdir = opendir("/proc/self/fd")) {
    while (readdir(pdir)) c++;
    closedir(pdir);
  }
  return c;
}
}  // namespace

// A stop while every thread is busy, in small directories and in the slices of a
// huge one: every thread ends before the stop returns, nothing is posted afterwards,
// and no block or descriptor is left.
TEST(ParallelWalk, StopWhileEveryThreadWorksLeavesNothingBehind) {
  TempDir t;
  for (int i = 0; i < 200; i++) {
    std::string d = "d" + std::to_string(i % 20) + "/" + std::to_string(i);
    t.Dir("d" + std::to_string(i % 20));
    t.Dir(d);
    for (int j = 0; j < 20; j++) t.File(d + "/f" + std::to_string(j));
  }
  t.Dir("huge");
  int fd = open((t / "huge").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 6000; i++)
    close(openat(fd, std::to_string(i).c_str(), O_WRONLY | O_CREAT, 0644));
  close(fd);
  Drives({t.path()});
  HMQ hmq = TestQueue();
  ASSERT_EQ(DosSetCurrentDir("C:\\"), 0u);  // the drive's own descriptor, as a run leaves it
  size_t cFdsBefore = OpenDescriptors();
  for (ULONG k : {1u, 30u, 500u, 2500u, 7000u, 9000u, 0u}) {
    HWND hwnd = MqCreateHandle(hmq);
    SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
    req.hwndSearch = hwnd;
    HookGuard threads(cSearchThreadsWanted, 8u);
    ulStopAt = k;
    fStopReached = false;
    HookGuard entryHook(pfnSearchEntryHook, StopHook);
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, 90000), 0u);
    if (k != 0) {
      for (int i = 0; i < 20000 && !fStopReached; i++) usleep(500);
      ASSERT_TRUE(fStopReached) << k;
      EXPECT_EQ(DosKillThread(tid), 0u) << k;
      QMSG q;
      EXPECT_FALSE(MqGetTimeout(hmq, &q, 30) && q.msg != UM_STATUS) << "after stop at " << k;
      EXPECT_EQ(req.pResultTable, nullptr) << k;
    } else {
      // 0: not stopped; the whole run ends as usual.
      QMSG q;
      while (MqGetTimeout(hmq, &q, 60000) && q.msg != UM_SEARCHDONE) {
      }
      EXPECT_EQ(q.msg, (ULONG)UM_SEARCHDONE);
      DosWaitThread(tid);
      EXPECT_EQ(cResults, 1 + 200 * 20);
      FreeResultTable(&req);
    }
    pfnSearchEntryHook = nullptr;
    QMSG q;
    while (MqGetTimeout(hmq, &q, 0)) {
    }
    EXPECT_EQ(cSearchBlocks.load(), 0) << "stopped at " << k;
    EXPECT_EQ(OpenDescriptors(), cFdsBefore) << "stopped at " << k;
    MqDestroyHandle(hwnd);
  }
}

// Large enough for the sort and the extraction to run on threads too: the results
// are those of the reference walk with the one-thread sort and extraction, in order.
TEST(ParallelWalk, LargeRunsGiveTheSameResultsInTheSameOrder) {
  TempDir t;
  const char* dirs[] = {"one", "two", "three/deeper"};
  t.Dir("three");
  for (int k = 0; k < 3; k++) {
    t.Dir(dirs[k]);
    int fd = open((t / dirs[k]).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 20000; i++) {
      // Groups across the directories, case variants, shared long prefixes, singles.
      char name[48];
      int n = (i * 7 + k * 3) % 26000;
      snprintf(name, sizeof name, "%s%05d%s", (i + k) % 2 ? "CommonPrefix_" : "commonprefix_", n,
               k == 2 && i % 5 == 0 ? ".\xc3\xa9" : "");
      close(openat(fd, name, O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  Drives({t.path()});
  std::vector<std::string> refDuplicates;
  for (bool fDuplicates : {true, false}) {
    std::vector<RunResult> runs;
    for (bool fReference : {true, false}) {
      Drives({t.path()});
      SEARCHREQUEST req = MakeRequest("C:\\", "*.*", fDuplicates);
      req.fReferenceWalk = fReference;
      runs.push_back(RunSearch(req));
    }
    ASSERT_GT(runs[0].cResults, 50000 / (fDuplicates ? 4 : 1));
    EXPECT_EQ(runs[1].cResults, runs[0].cResults);
    EXPECT_EQ(runs[1].texts, runs[0].texts);
    EXPECT_TRUE(FullNames(runs[1]) == FullNames(runs[0])) << "duplicates " << fDuplicates;
    if (fDuplicates) refDuplicates = FullNames(runs[0]);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The status read of a large table takes more threads than processors, each with
  // descriptors of its own: with few descriptors free it takes fewer, and still
  // reads every status.
  ChildRun run = RunInChild([&] {
    struct rlimit rl = {40, 40};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return std::string("rlimit");
    Drives({t.path()});
    SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
    RunResult r = RunSearch(req);
    return std::string(FullNames(r) == refDuplicates ? "same" : "different");
  });
  EXPECT_TRUE(run.Exited(0));
  EXPECT_EQ(run.out, "same");
#endif
}

namespace {

std::atomic<ULONG> ulStopStep{0};     // the step at whose start the stop is asked
std::atomic<bool> fPublished{false};  // the run published its results (before its post)
std::mutex mtxAtStep;
std::condition_variable cvAtStep;
bool fAtStep = false;

// On the search thread as a step of the run begins: at the chosen step it tells the
// test and holds there until the stop has been asked, so that the step starts with
// the stop requested.
void StopAtStep(ULONG ulStep) {
  if (ulStep != ulStopStep.load()) return;
  {
    std::lock_guard<std::mutex> lock(mtxAtStep);
    fAtStep = true;
  }
  cvAtStep.notify_all();
  while (!DosStopRequested()) std::this_thread::yield();
}

void NotePublished(ULONG msg, PCSZ) {
  if (msg == UM_SEARCHDONE) fPublished = true;
}

}  // namespace

// A stop asked at the start of every step of a run (the walk, the sort, the groups,
// the status read of the shown files, the extraction, the shown strings), in both
// modes, after either walk, on a table large enough for every step to run on threads:
// each stop is seen in its step, nothing is published, nothing is left behind. A step
// that the run does not take (no groups in matching mode; no status read after the
// sequential walk, which stamps as it goes) is never announced and the run ends.
TEST(ParallelWalk, StopAtTheStartOfEveryStepIsSeenThere) {
  TempDir t;
  for (int d = 0; d < 120; d++) {
    std::string dir = "DCIM" + std::to_string(d);
    t.Dir(dir);
    int fd = open((t / dir).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1000; i++) {
      char name[32];
      snprintf(name, sizeof name, "IMG_%07d.JPG", d * 900 + i);  // a tenth shared
      close(openat(fd, name, O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  HMQ hmq = TestQueue();
  const ULONG aulSteps[] = {SEARCHSTEP_WALK,   SEARCHSTEP_SORT,    SEARCHSTEP_GROUP,
                            SEARCHSTEP_STATUS, SEARCHSTEP_EXTRACT, SEARCHSTEP_STRINGS};
  int cStopped = 0, cToStop = 0;
  for (bool fReference : {false, true})
    for (bool fDuplicates : {true, false})
      for (ULONG ulStep : aulSteps) {
        bool fTaken = fDuplicates || (ulStep != SEARCHSTEP_GROUP && ulStep != SEARCHSTEP_STATUS &&
                                      ulStep != SEARCHSTEP_STRINGS);
        if (fReference && ulStep == SEARCHSTEP_STATUS) fTaken = false;
        std::string what = std::string(fReference ? "reference" : "parallel") +
                           (fDuplicates ? " duplicates" : " matching") + " step " +
                           std::to_string(ulStep);
        cToStop += fTaken;
        Drives({t.path()});
        HWND hwnd = MqCreateHandle(hmq);
        SEARCHREQUEST req = MakeRequest("C:\\", "*.*", fDuplicates);
        req.fReferenceWalk = fReference;
        req.hwndSearch = hwnd;
        ulStopStep = ulStep;
        fAtStep = false;
        fPublished = false;
        HookGuard stepHook(pfnSearchStepHook, StopAtStep);
        HookGuard reportHook(pfnSearchReportHook, NotePublished);
        TID tid = 0;
        ASSERT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, 90000), 0u);
        if (fTaken) {
          std::unique_lock<std::mutex> lock(mtxAtStep);
          ASSERT_TRUE(cvAtStep.wait_for(lock, std::chrono::minutes(2), [] { return fAtStep; }))
              << what << ": the step never began";
          lock.unlock();
          ASSERT_EQ(DosKillThread(tid), 0u) << what;
          EXPECT_FALSE(fPublished.load()) << what << ": published after the stop";
          EXPECT_EQ(req.pResultTable, nullptr) << what;
          EXPECT_EQ(req.pFileTable, nullptr) << what;
          cStopped += !fPublished.load() && req.pResultTable == nullptr;
        } else {
          QMSG q{};
          while (MqGetTimeout(hmq, &q, 120000) && q.msg != UM_SEARCHDONE) {
          }
          EXPECT_EQ(q.msg, (ULONG)UM_SEARCHDONE) << what;
          DosWaitThread(tid);
          EXPECT_FALSE(fAtStep) << what << ": a step the run does not take was announced";
          EXPECT_GT(cResults, 1) << what;
          FreeResultTable(&req);
        }
        EXPECT_EQ(cSearchBlocks.load(), 0) << what;
        MqDestroyHandle(hwnd);
      }
  EXPECT_EQ(cToStop, 17);
  EXPECT_EQ(cStopped, cToStop);
}

using korvel_test::ResidentKiB;

// Duplicate results keep the strings of their own rows only, and a finished or
// stopped search gives its memory back: five searches in a row leave the process as
// large as one does, and about as large as before the first (not with a sanitizer's
// allocator).
TEST(ParallelWalk, SearchesKeepOnlyTheirRowsStringsAndGiveMemoryBack) {
  TempDir t;
  for (int d = 0; d < 40; d++) {
    std::string dir = "d" + std::to_string(d);
    t.Dir(dir);
    int fd = open((t / dir).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1200; i++) {
      // Long unique names; one in a hundred is found in every directory.
      std::string name = i % 100 == 0 ? "shared" + std::to_string(i)
                                      : std::string(120, 'n') + std::to_string(d * 10000 + i);
      close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  int status = 0;
  std::string out = RunUnprivileged(
      [&] {
        std::string s;
        Drives({t.path()});
        long cKiBBefore = ResidentKiB();
        std::vector<long> afterEach;
        for (int k = 0; k < 5; k++) {
          Drives({t.path()});
          SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
          HMQ hmq = TestQueue();
          HWND hwnd = MqCreateHandle(hmq);
          req.hwndSearch = hwnd;
          TID tid = 0;
          if (DosCreateThread(&tid, SearchThread, &req, 0, 90000) != 0)
            return std::string("thread");
          QMSG q;
          while (MqGetTimeout(hmq, &q, 60000) && q.msg != UM_SEARCHDONE) {
          }
          DosWaitThread(tid);
          if (k == 0) {
            // 480 rows of 12 shared names: their strings fit in one block of the store.
            s += "rows " + std::to_string(cResults - 1) + " blocks " +
                 std::to_string(cSearchBlocks.load()) + "\n";
            std::string p = std::string(req.pResultTable[1].szPath) + req.pResultTable[1].szName;
            s += "first " + p.substr(0, 3) + p.substr(p.rfind('\\')) + "\n";
          }
          FreeResultTable(&req);
          MqDestroyHandle(hwnd);
          afterEach.push_back(ResidentKiB());
        }
        long cGrowth = afterEach.back() - afterEach.front();
        long cLeft = afterEach.back() - cKiBBefore;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        cGrowth = cLeft = 0;
#endif
        s += cGrowth < 4 * 1024 ? "no growth\n" : "grew " + std::to_string(cGrowth) + " KiB\n";
        s += cLeft < 8 * 1024 ? "given back\n" : "kept " + std::to_string(cLeft) + " KiB\n";
        return s;
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(out, "rows 480 blocks 3\nfirst C:\\\\shared0\nno growth\ngiven back\n");
}

// ---- the status read after the sort --------------------------------------------------
namespace {

void (*pfnAfterWalk)() = nullptr;

// The report hook of a changing run: the tree changes between the walk and the
// status read of the shown files ("SORTING !!!!!" is written in between).
void ChangeAfterWalk(ULONG msg, PCSZ psz) {
  if (msg == UM_STATUS && psz && strcmp(psz, "SORTING !!!!!") == 0 && pfnAfterWalk) pfnAfterWalk();
}

// Each result as name, path, size, date and time, in order.
std::vector<std::string> Rows(const SEARCHREQUEST& req, bool fDone) {
  std::vector<std::string> v;
  if (!fDone) return {"failed"};
  for (LONG i = 1; i < cResults; i++) {
    const FileRecord& r = req.pResultTable[i];
    char sz[64];
    snprintf(sz, sizeof sz, "|%llu|%04u-%02u-%02u %02u:%02u:%02u", (unsigned long long)r.cbFile,
             r.cdateCreated.year, r.cdateCreated.month, r.cdateCreated.day, r.ctimeCreated.hours,
             r.ctimeCreated.minutes, r.ctimeCreated.seconds);
    v.push_back(std::string(r.szPath) + r.szName + sz);
  }
  return v;
}

// For RunRows: the threads a run takes by itself (those held back for the disk too).
constexpr ULONG kOwnThreads = ~0u;

// A whole run of C:\ on cThreads threads (0: the reference walk), the hook installed.
std::vector<std::string> RunRows(ULONG cThreads, bool fDuplicates, void (*pfnHook)(ULONG, PCSZ),
                                 ULONG ulNameRule = NAMERULE_ASCII,
                                 const std::string& start = "C:\\", bool fNoStatus = false) {
  cSearchThreadsWanted = cThreads == kOwnThreads ? 0 : cThreads;
  SEARCHREQUEST req = MakeRequest(start, "*.*", fDuplicates);
  req.fReferenceWalk = cThreads == 0;
  req.fNoStatus = fNoStatus;
  req.ulNameRule = ulNameRule;
  HMQ hmq = TestQueue();
  req.hwndSearch = MqCreateHandle(hmq);
  pfnSearchReportHook = pfnHook;
  TID tid = 0;
  EXPECT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, 90000), 0u);
  QMSG q{};
  while (MqGetTimeout(hmq, &q, 120000) && q.msg != UM_SEARCHDONE && q.msg != UM_SEARCHFAILED) {
  }
  DosWaitThread(tid);
  pfnSearchReportHook = nullptr;
  cSearchThreadsWanted = 0;
  std::vector<std::string> v = Rows(req, q.msg == UM_SEARCHDONE);
  FreeResultTable(&req);
  EXPECT_EQ(cSearchBlocks.load(), 0) << "blocks left after the run";
  MqDestroyHandle(req.hwndSearch);
  return v;
}

const TempDir* pChanged = nullptr;

// Groups that lose members, change or vanish, as files can between two looks.
void ChangeTheGroups() {
  const TempDir& t = *pChanged;
  unlink((t / "a/pair.txt").c_str());  // a group of two shows nothing
  unlink((t / "b/TRI.dat").c_str());   // a group of three keeps two
  unlink((t / "b/todir").c_str());     // a member becomes a directory
  mkdir((t / "b/todir").c_str(), 0755);
  unlink((t / "b/tolink").c_str());  // ... a link, a pipe
  symlink("somewhere/else", (t / "b/tolink").c_str());
  unlink((t / "b/tofifo").c_str());
  mkfifo((t / "b/tofifo").c_str(), 0644);
  truncate((t / "b/grow.bin").c_str(), 123456);       // ... grows
  system(("rm -rf '" + (t / "gone") + "'").c_str());  // a whole directory goes
  // ... or is hidden behind a link of the same name, which is never followed
  rename((t / "moved").c_str(), (t / ".hidden").c_str());
  symlink(".hidden", (t / "moved").c_str());
  // ... also a folder between a shown file and the nearest folder with shown files
  rename((t / "a/deep").c_str(), (t / "a/.deep").c_str());
  symlink(".deep", (t / "a/deep").c_str());
}

void MakeGroups(const TempDir& t) {
  for (const char* d : {"a", "b", "c", "gone", "moved", "a/deep", "a/deep/er"}) t.Dir(d);
  for (const char* f : {"a/pair.txt",       "b/PAIR.TXT", "a/tri.dat",  "b/TRI.dat",   "c/Tri.DAT",
                        "a/todir",          "b/todir",    "a/tolink",   "b/tolink",    "a/tofifo",
                        "b/tofifo",         "a/grow.bin", "b/grow.bin", "gone/x",      "c/x",
                        "gone/y",           "c/y",        "moved/m",    "a/deep/er/m", "c/m",
                        "a/deep/er/single", "kept",       "c/KEPT"})
    t.File(f, "data", 1600000000 + (time_t)strlen(f) * 86400 * 37);
}

}  // namespace

// Files that vanish or change between the walk and the status read of the shown files
// (duplicate mode) give exactly what the reference walk gives on the tree as it is
// after the change, on 1, 2 and 16 threads; unchanged trees, hostile ones too, give the
// reference's results byte for byte in both modes.
TEST(ParallelWalk, StatusReadAfterTheSortMatchesTheReferenceOnTheChangedTree) {
  for (bool fDuplicates : {true, false}) {
    TempDir h;
    MakeHostileTree(h);
    Drives({h.path()});
    std::vector<std::string> ref = RunRows(0, fDuplicates, nullptr);
    EXPECT_FALSE(ref.empty());
    for (ULONG cThreads : {1u, 2u, 16u})
      EXPECT_EQ(RunRows(cThreads, fDuplicates, nullptr), ref) << "hostile, " << cThreads;

    for (ULONG cThreads : {1u, 2u, 16u}) {
      if (!fDuplicates) break;  // matching mode reads every status during the walk
      TempDir t;
      MakeGroups(t);
      Drives({t.path()});
      pChanged = &t;
      pfnAfterWalk = ChangeTheGroups;
      std::vector<std::string> got = RunRows(cThreads, fDuplicates, ChangeAfterWalk);
      pfnAfterWalk = nullptr;
      EXPECT_EQ(got, RunRows(0, fDuplicates, nullptr)) << "changed, " << cThreads;
    }
  }
}

// A run that reads no status lists the reference's files by path, with size and time
// zero, in both modes on 1, 2 and 16 threads: on the hostile tree, then as nobody with
// folders whose names cannot be looked up (no search permission) or read, huge ones
// (read in slices) among them.
TEST(ParallelWalk, RunsWithoutStatusListTheReferencesPaths) {
  auto paths = [](std::vector<std::string> rows, bool fZero) {
    for (std::string& r : rows) {
      size_t iBar = r.find('|');
      if (fZero) {
        EXPECT_EQ(r.substr(iBar), "|0|0000-00-00 00:00:00") << r;
      }
      r.resize(iBar);
    }
    return rows;
  };
  auto compare = [&](const TempDir& t) {
    std::string diffs;
    for (bool fDuplicates : {true, false}) {
      Drives({t.path()});
      std::vector<std::string> ref = paths(RunRows(0, fDuplicates, nullptr), false);
      if (ref.size() < 2) diffs += "too few: " + std::to_string(ref.size()) + "\n";
      for (ULONG cThreads : {1u, 2u, 16u}) {
        Drives({t.path()});
        std::vector<std::string> got =
            paths(RunRows(cThreads, fDuplicates, nullptr, NAMERULE_ASCII, "C:\\", true), true);
        if (got != ref) diffs += "differ: " + std::to_string(cThreads) + " threads\n";
      }
    }
    return diffs;
  };
  {
    TempDir h;
    MakeHostileTree(h);
    EXPECT_EQ(compare(h), "");
  }
  KORVEL_SKIP_UNLESS_ROOT();
  TempDir t;
  MakeHostileTree(t);
  for (const char* d : {"noexec", "noexec/sub", "noread", "x.dat/lookonly"}) t.Dir(d);
  for (const char* f : {"noexec/README", "noexec/solo", "noexec/sub/README", "noread/README",
                        "x.dat/lookonly/README", "x.dat/lookonly/a.exe"})
    t.File(f);
  // Huge folders are read in slices on every thread: one searchable, one not.
  for (const char* d : {"huge", "hugenoexec"}) {
    t.Dir(d);
    for (int i = 0; i < 2500; i++)  // f1 and F1 are one name twice
      for (const char* p : {"/f", "/F"}) t.File(d + (p + std::to_string(i)));
  }
  chmod((t / "noexec").c_str(), 0644);
  chmod((t / "hugenoexec").c_str(), 0644);
  chmod((t / "noread").c_str(), 0311);
  chmod((t / "x.dat/lookonly").c_str(), 0555);
  int status = 0;
  std::string out = RunUnprivileged([&] { return compare(t); }, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(out, "");
}

// The threads held back for the disk join a walk that reads from it: on a fresh mount
// of a file system image nothing is cached. Joining then, or from the start on a warm
// tree, they leave the results as the reference gives them, in both modes.
TEST(ParallelWalk, ThreadsForTheDiskLeaveTheResultsAsTheReferenceGivesThem) {
  for (bool fDuplicates : {true, false}) {
    TempDir h;
    MakeHostileTree(h);
    for (int i = 0; i < 40; i++)
      h.File("a/b/n" + std::to_string(i % 25) + "_" + std::to_string(i % 3));
    Drives({h.path()});
    std::vector<std::string> ref = RunRows(0, fDuplicates, nullptr);
    HookGuard atOnce(fSearchDiskThreadsAtOnce, true);
    ULONG cJoined = cSearchDiskThreadsJoined;
    Drives({h.path()});
    EXPECT_EQ(RunRows(kOwnThreads, fDuplicates, nullptr), ref) << fDuplicates;
    EXPECT_GT(cSearchDiskThreadsJoined.load(), cJoined);
  }
  KORVEL_SKIP_UNLESS_ROOT();
  TempDir t;
  t.Dir("fs");
  std::string img = t / "img";
  if (system(("truncate -s 32M '" + img + "' && mkfs.ext4 -q '" + img + "' 2>/dev/null").c_str()) !=
      0)
    GTEST_SKIP() << "no mkfs.ext4 here";
  ChildRun run = RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "skip: no mount namespace";
    std::string mountIt = "mount -o loop '" + img + "' '" + (t / "fs") + "' 2>/dev/null";
    if (system(mountIt.c_str()) != 0) return "skip: no loop mount";
    for (int d = 0; d < 300; d++) {  // enough folders for the walk to look at its reads
      t.Dir("fs/d" + std::to_string(d));
      for (int f = 0; f < 4; f++)
        t.File("fs/d" + std::to_string(d) + "/f" + std::to_string((d + f) % 50));
    }
    // Mounted again and the caches dropped, nothing of it is cached.
    if (umount((t / "fs").c_str()) != 0 || system(mountIt.c_str()) != 0) return "skip: no remount";
    sync();
    if (FILE* pf = fopen("/proc/sys/vm/drop_caches", "w")) {
      fputs("3\n", pf);
      fclose(pf);
    }
    Drives({t / "fs"});
    static uint64_t cBlocksWalked;  // blocks read when the walk had ended
    HookGuard step(pfnSearchStepHook, [](ULONG ulStep) {
      if (ulStep == SEARCHSTEP_SORT) cBlocksWalked = TreeBlocksRead();
    });
    uint64_t cBlocks = TreeBlocksRead();
    ULONG cJoined = cSearchDiskThreadsJoined;
    std::vector<std::string> cold = RunRows(kOwnThreads, true, nullptr);
    if (cBlocksWalked == cBlocks) return "skip: the walk read nothing from the disk here";
    bool fJoined = cSearchDiskThreadsJoined > cJoined;
    Drives({t / "fs"});
    std::vector<std::string> ref = RunRows(0, true, nullptr);
    umount2((t / "fs").c_str(), MNT_DETACH);
    return std::string(cold == ref && ref.size() == 1200 ? "same" : "differ") +
           (fJoined ? ", joined" : ", held back");
  });
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  if (run.out.starts_with("skip: ")) GTEST_SKIP() << run.out.substr(6);
  EXPECT_EQ(run.out, "same, joined");
}

// A table large enough for the status read on every thread, with members vanishing
// in every part of it.
TEST(ParallelWalk, StatusReadOnEveryThreadMatchesTheReferenceOnTheChangedTree) {
  TempDir t;
  for (int d = 0; d < 60; d++) {
    std::string dir = "d" + std::to_string(d);
    t.Dir(dir);
    int fd = open((t / dir).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1000; i++) {
      // Every name occurs in two directories.
      std::string name = "f" + std::to_string((d / 2) * 1000 + i);
      close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  Drives({t.path()});
  pChanged = &t;
  pfnAfterWalk = [] {
    for (int d = 0; d < 60; d += 7)
      for (int i = 0; i < 1000; i += 3)
        unlink((*pChanged / ("d" + std::to_string(d) + "/f" + std::to_string((d / 2) * 1000 + i)))
                   .c_str());
  };
  std::vector<std::string> got = RunRows(16, true, ChangeAfterWalk);
  pfnAfterWalk = nullptr;
  std::vector<std::string> ref = RunRows(0, true, nullptr);
  EXPECT_GT(ref.size(), 50000u);
  EXPECT_EQ(got, ref);
}

// Under the Unicode rule the groups are formed again from the folded names of the
// shown files alone: members that vanish or become folders leave what the reference
// gives on the changed tree.
TEST(ParallelWalk, StatusReadUnderTheUnicodeRuleMatchesTheReferenceOnTheChangedTree) {
  for (ULONG cThreads : {1u, 2u, 16u}) {
    TempDir t;
    for (const char* d : {"a", "b", "c", "d"}) t.Dir(d);
    // été.txt four times (once decomposed), Straße twice, naïve twice, x twice.
    for (const char* f : {"a/\xC3\x89t\xC3\xA9.txt", "b/\xC3\xA9t\xC3\xA9.txt",
                          "c/\xC3\x89T\xC3\x89.txt", "d/e\xCC\x81t\xC3\xA9.txt",
                          "a/Stra\xC3\x9F"
                          "e",
                          "b/stra\xC3\x9F"
                          "e",
                          "a/na\xC3\xAFve", "c/NA\xC3\x8FVE", "a/x", "b/X"})
      t.File(f, "data");
    Drives({t.path()});
    pChanged = &t;
    pfnAfterWalk = [] {
      const TempDir& c = *pChanged;
      unlink((c / "b/\xC3\xA9t\xC3\xA9.txt").c_str());  // four keep three
      unlink((c / "b/stra\xC3\x9F"
                  "e")
                 .c_str());                    // a pair shows nothing
      unlink((c / "c/NA\xC3\x8FVE").c_str());  // ... nor one that became a folder
      mkdir((c / "c/NA\xC3\x8FVE").c_str(), 0755);
    };
    std::vector<std::string> got = RunRows(cThreads, true, ChangeAfterWalk, NAMERULE_UNICODE);
    pfnAfterWalk = nullptr;
    std::vector<std::string> ref = RunRows(0, true, nullptr, NAMERULE_UNICODE);
    EXPECT_EQ(ref.size(), 5u);
    EXPECT_EQ(got, ref) << cThreads;
  }
}

// A tree on a mount with no drive letter of its own, named through the drive above
// it: the status read opens its folders from the mount's root, and files that change
// or hide behind links there give what the reference gives on the changed tree.
TEST(ParallelWalk, StatusReadBelowAMountWithoutALetterMatchesTheReference) {
  TempDir t;
  if (geteuid() != 0 || mount("korvel-test", t.path().c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string parent = t.path().substr(0, t.path().rfind('/'));
  std::string start = "C:\\" + t.path().substr(parent.size() + 1) + "\\";
  for (ULONG cThreads : {1u, 2u, 16u}) {
    MakeGroups(t);
    Drives({parent});
    pChanged = &t;
    pfnAfterWalk = ChangeTheGroups;
    std::vector<std::string> got = RunRows(cThreads, true, ChangeAfterWalk, NAMERULE_ASCII, start);
    pfnAfterWalk = nullptr;
    std::vector<std::string> ref = RunRows(0, true, nullptr, NAMERULE_ASCII, start);
    EXPECT_GE(ref.size(), 6u);
    EXPECT_EQ(got, ref) << cThreads;
    EXPECT_EQ(system(("rm -rf '" + t.path() + "'/* '" + t.path() + "'/.[!.]*").c_str()), 0);
  }
  umount2(t.path().c_str(), MNT_DETACH);
}

// Every free descriptor taken for a moment between the walk and the status read: the
// read waits for them rather than leave a file out.
TEST(ParallelWalk, StatusReadWaitsForDescriptorsTakenForAMoment) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors too";
#endif
  TempDir t;
  MakeBushyTree(t, "bush", 5);  // 364 directories, each with an f.txt
  Drives({t.path()});
  std::vector<std::string> ref = RunRows(0, true, nullptr);
  ASSERT_EQ(ref.size(), 364u);
  pfnAfterWalk = [] { GrabEveryDescriptor(300); };
  std::vector<std::string> got = RunRows(16, true, ChangeAfterWalk);
  pfnAfterWalk = nullptr;
  if (thGiveBack.joinable()) thGiveBack.join();
  vHeld.clear();
  EXPECT_EQ(got, ref);
}

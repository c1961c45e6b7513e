// The directory walk on real trees: what is recorded, what is walked, in what order.
#include <algorithm>
#include <functional>

#include "tests/engine/test_util.h"
#include "tests/engine/zone.h"

// After the types: it defines CTIME as a terminal setting.
#include <sys/mount.h>

using namespace korvel_test;

namespace {

std::vector<std::string> SortedNames(const RunResult& r) {
  std::vector<std::string> v = Names(r);
  std::sort(v.begin(), v.end());
  return v;
}

RunResult RunMatching(const std::string& start, const std::string& spec = "*.*") {
  SEARCHREQUEST req = MakeRequest(start, spec, false);
  return RunSearch(req);
}

void ExpectLocalStamp(const Found& f, time_t t) {
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  EXPECT_EQ(f.date.year, tm.tm_year + 1900) << f.name;
  EXPECT_EQ(f.date.month, tm.tm_mon + 1) << f.name;
  EXPECT_EQ(f.date.day, tm.tm_mday) << f.name;
  EXPECT_EQ(f.time.hours, tm.tm_hour) << f.name;
  EXPECT_EQ(f.time.minutes, tm.tm_min) << f.name;
  EXPECT_EQ(f.time.seconds, tm.tm_sec) << f.name;
  EXPECT_EQ(f.time.ucReserved, 0) << f.name;
}

const Found* Find(const RunResult& r, const std::string& name) {
  for (const Found& f : r.results)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace

TEST(SearchWalk, RecordsPathSizeAndLocalTimeOfEachFile) {
  TempDir t;
  t.File("top.txt", "abc", 1600000001);
  t.Dir("DATA");
  t.File("DATA/inner.bin", "", 1500000000 + 86400 * 180 + 7);  // a summer time, odd seconds
  {
    int fd = open((t / "DATA/big.iso").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5368709127LL), 0);  // 5 GiB and 7 bytes, sparse
    close(fd);
  }
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  ASSERT_EQ(r.results.size(), 3u);
  const Found* top = Find(r, "top.txt");
  const Found* inner = Find(r, "inner.bin");
  const Found* big = Find(r, "big.iso");
  ASSERT_TRUE(top && inner && big);
  EXPECT_EQ(top->path, "C:\\");
  EXPECT_EQ(top->size, 3u);
  ExpectLocalStamp(*top, 1600000001);
  EXPECT_EQ(inner->path, "C:\\DATA\\");
  ExpectLocalStamp(*inner, 1500000000 + 86400 * 180 + 7);
  EXPECT_EQ(big->size, 5368709127ULL);

  // A relative start on the current drive, and a start below the root.
  RunResult sub = RunMatching("DATA");
  ASSERT_EQ(sub.results.size(), 2u);
  EXPECT_EQ(sub.results[0].path, "C:\\DATA\\");
  ULONG cb = 64;
  char sz[64];
  ASSERT_EQ(DosQueryCurrentDir(3, sz, &cb), 0u);
  EXPECT_STREQ(sz, "DATA");  // the walk leaves the start directory current
}

TEST(SearchWalk, SpecificationSelectsFilesButEveryDirectoryIsWalked) {
  TempDir t;
  for (const char* n :
       {"README", "readme.txt", "Prog.EXE", "prog.exe.bak", "b.c", "ab.c", ".hidden.exe"})
    t.File(n);
  t.Dir("x.dat");  // a directory that the file specification does not match
  t.File("x.dat/a.exe");
  t.Dir("x.dat/deeper");
  t.File("x.dat/deeper/z.EXE");
  UseDrives({t.path()});

  struct Case {
    const char* spec;
    std::vector<std::string> names;
  } cases[] = {
      {"*.*",
       {".hidden.exe", "Prog.EXE", "README", "a.exe", "ab.c", "b.c", "prog.exe.bak", "readme.txt",
        "z.EXE"}},
      {"*",
       {".hidden.exe", "Prog.EXE", "README", "a.exe", "ab.c", "b.c", "prog.exe.bak", "readme.txt",
        "z.EXE"}},
      {"*.exe", {".hidden.exe", "Prog.EXE", "a.exe", "z.EXE"}},
      {"README.*", {"README", "readme.txt"}},
      {"?.c", {"b.c"}},
      {"x.dat", {}},  // a directory is never recorded, even by name
      {"nothing*", {}},
  };
  for (const Case& c : cases) {
    RunResult r = RunMatching("C:\\", c.spec);
    EXPECT_EQ(r.msgs.back(), (ULONG)UM_SEARCHDONE) << c.spec;
    EXPECT_EQ(SortedNames(r), c.names) << "spec " << c.spec;
  }
}

TEST(SearchWalk, AttributeAndPeriodRules) {
  TempDir t;
  t.Dir("ro");
  t.File("ro/in_ro.txt");
  chmod((t / "ro").c_str(), 0555);  // read-only directory: walked, not recorded
  t.File("readonly.txt");
  chmod((t / "readonly.txt").c_str(), 0444);  // read-only file: recorded
  t.Dir(".dotdir");
  t.File(".dotdir/never.txt");  // a directory with a leading period is not walked
  t.File(".dotfile");           // a file with one is recorded
  t.Dir("empty");
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  EXPECT_EQ(SortedNames(r), (std::vector<std::string>{".dotfile", "in_ro.txt", "readonly.txt"}));
  // Started inside a period directory, the walk does walk it: the rule is for
  // subdirectories only.
  RunResult inside = RunMatching("C:\\.dotdir");
  EXPECT_EQ(SortedNames(inside), (std::vector<std::string>{"never.txt"}));
}

// Files of a directory before its subdirectories, subdirectories in the order the
// directory search returns them, depth first: checked against a recursive walk over
// the same search services. Every file has the same name, so the sort keeps the
// walk's order.
TEST(SearchWalk, DepthFirstOrderWithFilesFirst) {
  TempDir t;
  for (const char* d : {"a", "a/a1", "a/a2", "a/a1/deep", "b", "c", "c/c1", "c/c2", "c/c3"})
    t.Dir(d);
  for (const char* f : {"f", "a/f", "a/F", "a/a1/f", "a/a2/f", "a/a1/deep/f", "b/f", "c/c1/f",
                        "c/c2/F", "c/c3/f", "c/f"})
    t.File(f);
  UseDrives({t.path()});

  std::vector<std::string> expected;
  std::function<void(const std::string&)> reference = [&](const std::string& dir) {
    std::vector<std::pair<std::string, ULONG>> entries;
    FILEFINDBUF3 ffb;
    HDIR hdir = HDIR_CREATE;
    ULONG c = 1;
    std::string pattern = dir + "\\*.*";
    APIRET rc = DosFindFirst(pattern.c_str(), &hdir, 0x17, &ffb, sizeof ffb, &c, FIL_STANDARD);
    while (rc == 0) {
      entries.emplace_back(ffb.achName, ffb.attrFile);
      c = 1;
      rc = DosFindNext(hdir, &ffb, sizeof ffb, &c);
    }
    if (hdir != HDIR_CREATE) DosFindClose(hdir);
    for (auto& e : entries)
      if (!(e.second & FILE_DIRECTORY)) expected.push_back(dir + "\\" + e.first);
    for (auto& e : entries)
      if ((e.second & FILE_DIRECTORY) && e.first[0] != '.') reference(dir + "\\" + e.first);
  };
  reference("C:");
  ASSERT_EQ(expected.size(), 11u);

  RunResult r = RunMatching("C:\\");
  EXPECT_EQ(FullNames(r), expected);
  // Duplicate mode: one group, still in walk order.
  SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
  EXPECT_EQ(FullNames(RunSearch(req)), expected);
}

TEST(SearchWalk, SymbolicLinksAreRecordedAndNeverWalked) {
  TempDir t;
  t.Dir("sub");
  t.File("sub/x");
  ASSERT_EQ(symlink(".", (t / "loop").c_str()), 0);
  ASSERT_EQ(symlink("..", (t / "sub/up").c_str()), 0);
  ASSERT_EQ(symlink("sub", (t / "todir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/at/all", (t / "dangling").c_str()), 0);
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  EXPECT_EQ(SortedNames(r), (std::vector<std::string>{"dangling", "loop", "todir", "up", "x"}));
  const Found* dangling = Find(r, "dangling");
  ASSERT_TRUE(dangling);
  EXPECT_EQ(dangling->size, strlen("nowhere/at/all"));  // the link's own status
  EXPECT_EQ(Find(r, "up")->path, "C:\\sub\\");
}

TEST(SearchWalk, MountedFileSystemInsideTheTreeIsNotWalked) {
  TempDir t;
  t.Dir("mnt");
  t.File("outside.txt");
  if (geteuid() != 0 || mount("korvel-test", (t / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  t.File("mnt/inside.txt");
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  umount2((t / "mnt").c_str(), MNT_DETACH);
  EXPECT_EQ(SortedNames(r), (std::vector<std::string>{"outside.txt"}));
}

TEST(SearchWalk, HostileNamesAreKeptWholeAndBackslashesNeverRecorded) {
  TempDir t;
  std::string n255(255, 'n');
  std::vector<std::string> kept = {"new\nline", "ctl\x01\x1b[0m", "bad\xff\xfe utf8",
                                   n255,        "star*q?",        " lead and trail "};
  for (const std::string& n : kept) t.File(n);
  t.File("back\\slash");
  t.Dir("dir\\bs");
  t.File("dir\\bs/inside");
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(SortedNames(r), kept);
  ASSERT_TRUE(Find(r, n255));
  EXPECT_EQ(Find(r, n255)->name.size(), 255u);
}

TEST(SearchWalk, TreeOfTenThousandLevels) {
  TempDir t;
  const int kLevels = 10000;
  t.File("top.txt");
  int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kLevels; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
    int fdNext = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(fdNext, 0);
    fd = fdNext;
    if (i == kLevels / 2) close(openat(fd, "mid.txt", O_WRONLY | O_CREAT, 0644));
  }
  close(openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644));
  close(fd);
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  ASSERT_EQ(SortedNames(r), (std::vector<std::string>{"bottom.txt", "mid.txt", "top.txt"}));
  std::string deep = "C:\\";
  for (int i = 0; i < kLevels; i++) deep += "d\\";
  EXPECT_EQ(Find(r, "bottom.txt")->path, deep);
  ULONG cb = 8;
  char sz[8];
  ASSERT_EQ(DosQueryCurrentDir(3, sz, &cb), 0u);
  EXPECT_STREQ(sz, "");  // back at the start
}

TEST(SearchWalk, TableGrowsPastItsFirstCapacity) {
  TempDir t;
  const int kNames = 12600;  // each name twice: 25200 files
  for (const char* d : {"one", "two"}) {
    t.Dir(d);
    int fd = open((t / d).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kNames; i++) {
      char name[32];
      snprintf(name, sizeof name, "%s%05d.dat", d[0] == 'o' ? "f" : "F", i);
      close(openat(fd, name, O_WRONLY | O_CREAT, 0644));
    }
    close(fd);
  }
  UseDrives({t.path()});
  SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
  RunResult r = RunSearch(req);
  EXPECT_EQ(r.cFiles, 2u * kNames);
  ASSERT_EQ(r.results.size(), 2u * kNames);
  for (size_t i = 0; i + 1 < r.results.size(); i += 2) {
    FileRecord a{}, b{};
    a.szName = r.results[i].name.c_str();
    b.szName = r.results[i + 1].name.c_str();
    ASSERT_EQ(CompareFileNames(&a, &b), 0) << i;
    ASSERT_NE(r.results[i].path, r.results[i + 1].path);
  }
  RunResult m = RunMatching("C:\\");
  EXPECT_EQ(m.cResults, (LONG)(2 * kNames + 1));
}

// Permissions mean nothing to root: these run in a child as nobody.
TEST(SearchWalk, DirectoriesThatCannotBeEnteredOrReadAreSkipped) {
  KORVEL_SKIP_UNLESS_ROOT();
  TempDir t;
  t.Dir("ok");
  t.File("ok/f1");
  t.Dir("noexec");
  t.File("noexec/hidden1");
  t.Dir("noexec/sub");
  t.Dir("noread");
  t.File("noread/hidden2");
  t.Dir("ok2");
  t.File("ok2/f2");
  t.File("f0");
  chmod((t / "noexec").c_str(), 0644);  // can be read, cannot be entered
  chmod((t / "noread").c_str(), 0311);  // can be entered, cannot be listed

  struct Case {
    const char* start;
    std::string expected;  // full names, one a line, in result order
  } cases[] = {
      {"C:\\", "C:\\f0\nC:\\ok2\\f2\nC:\\ok\\f1\n"},  // sorted bytewise
      {"C:\\noexec", ""},  // a start that cannot be entered is an empty one
      {"C:\\noread", ""},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = RunUnprivileged(
        [&] {
          UseDrives({t.path()});
          SEARCHREQUEST req = MakeRequest(c.start, "*.*", false);
          RunResult r = RunSearch(req);
          std::string s;
          if (r.msgs.empty() || r.msgs.back() != UM_SEARCHDONE) return std::string("FAILED");
          std::vector<std::string> v = FullNames(r);
          std::sort(v.begin(), v.end());
          for (const std::string& n : v) s += n + "\n";
          return s;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(out, c.expected) << "start " << c.start;
  }
}

// The same through a search, whose threads share the days they checked.
TEST(LocalTime, SearchStampsFilesOfADayWithTwoChanges) {
  ZoneScope zone(kOneDaySummer);
  TempDir t;
  int64_t day = DayOf(2021, 4, 10);
  std::vector<time_t> mtimes;
  for (int h = 0; h < 24; h++) {
    t.Dir("d" + std::to_string(h));
    for (int k = 0; k < 4; k++) {
      time_t mt = (time_t)(day * 86400 + h * 3600 + k * 900 + 7);
      t.File("d" + std::to_string(h) + "/f" + std::to_string(mt), "", mt);
      mtimes.push_back(mt);
    }
  }
  UseDrives({t.path()});
  RunResult r = RunMatching("C:\\");
  ASSERT_EQ(r.results.size(), mtimes.size());
  for (const Found& f : r.results) ExpectLocalStamp(f, (time_t)std::stoll(f.name.substr(1)));
}

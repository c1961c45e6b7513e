// korvel-find over several STARTs (one set of groups, every folder walked once, by
// identity and by what the walks reach) and its size filters, on real trees, in both
// walks; two drives from a drive table of the test's own and, as root, real mounts in
// a private mount namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

struct FindRun {
  int exitCode = -1;
  std::string out, err;
};

// korvel-find (or the testing build, with its drive table from drives) with TZ=UTC.
FindRun Find(const std::vector<std::string>& args, const std::string& drives = "") {
  TempDir io("io");
  std::vector<std::string> argv{drives.empty() ? KORVEL_FIND_PATH : KORVEL_FIND_TESTING_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"TZ=UTC"};
  if (!drives.empty()) env.push_back("KORVEL_TEST_DRIVES=" + drives);
  FindRun r;
  r.exitCode = RunToFiles(argv, io / "out", io / "err", env);
  r.out = FileBytes(io / "out");
  r.err = FileBytes(io / "err");
  return r;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += e + " ";
  return s;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Both walks give the same bytes for args; the parallel walk's run.
FindRun BothWalks(std::vector<std::string> args, const std::string& drives = "") {
  FindRun r = Find(args, drives);
  args.insert(args.begin(), "--reference-walk");
  FindRun ref = Find(args, drives);
  EXPECT_EQ(r.exitCode, ref.exitCode) << Joined(args) << r.err << "|" << ref.err;
  EXPECT_TRUE(r.out == ref.out) << Joined(args) << ": " << Joined(Split(r.out, '\0')) << " | "
                                << Joined(Split(ref.out, '\0'));
  EXPECT_EQ(r.err, ref.err) << Joined(args);
  return r;
}

}  // namespace

// Several STARTs: one list over all, in the order given where names are equal; a
// folder given again by another spelling (a trailing slash, "..", a link to it) and a
// START that another START's walk reaches are walked once, the first spelling's or
// the outer walk's paths kept. A START below a folder the outer walk leaves out (a
// leading period, --exclude, --max-depth) is walked on its own.
TEST(CliStarts, NestedAndRepeatedStartsAreWalkedOnce) {
  TempDir t("starts");
  for (const char* d : {"a/sub/deep", "a/.p/in", "a/skip/in", "b"}) t.Dirs(d);
  for (const char* f : {"a/n", "a/sub/n", "a/sub/deep/n", "a/.p/in/n", "a/skip/in/n", "b/n"})
    t.File(f);
  ASSERT_EQ(symlink("a", (t / "link").c_str()), 0);
  const std::string R = RealPath(t.path()), A = R + "/a", B = R + "/b";
  const std::vector<std::string> kA{A + "/n", A + "/skip/in/n", A + "/sub/n", A + "/sub/deep/n"};
  auto plus = [](std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;  // the equal names in output order
  } cases[] = {
      {{A, B}, plus(kA, {B + "/n"})},
      {{B, A}, plus({B + "/n"}, kA)},
      {{A, A + "/", R + "/b/../a", R + "/link"}, kA},
      {{R + "/link", A},
       {R + "/link/n", R + "/link/skip/in/n", R + "/link/sub/n", R + "/link/sub/deep/n"}},
      {{A + "/sub", A}, kA},
      // Inside a START reached through a link: found by the folders' names, not the text.
      {{A + "/sub", R + "/link"},
       {R + "/link/n", R + "/link/skip/in/n", R + "/link/sub/n", R + "/link/sub/deep/n"}},
      {{A + "/sub/deep", A + "/sub", B, A},
       plus({A + "/sub/n", A + "/sub/deep/n", B + "/n"}, {A + "/n", A + "/skip/in/n"})},
      {{A, A + "/.p/in"}, plus(kA, {A + "/.p/in/n"})},
      {{"-H", A, A + "/.p/in"},
       {A + "/n", A + "/.p/in/n", A + "/skip/in/n", A + "/sub/n", A + "/sub/deep/n"}},
      {{"--exclude", "skip", A, A + "/skip/in"},
       {A + "/n", A + "/sub/n", A + "/sub/deep/n", A + "/skip/in/n"}},
      {{"--exclude", "in", A, A + "/skip/in"},
       {A + "/n", A + "/sub/n", A + "/sub/deep/n", A + "/skip/in/n"}},
      // Depth counts from the START whose walk reaches a folder: a/sub is reached with
      // 2 levels, walked on its own with 1.
      {{"--max-depth", "2", A, A + "/sub"}, {A + "/n", A + "/sub/n"}},
      {{"--max-depth", "1", A, A + "/sub"}, {A + "/n", A + "/sub/n"}},
      {{"--max-depth", "1", A, A + "/sub/deep"}, {A + "/n", A + "/sub/deep/n"}},
      {{"--max-depth", "3", A + "/sub/deep", A},
       {A + "/n", A + "/skip/in/n", A + "/sub/n", A + "/sub/deep/n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-m0", "-s", "n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    FindRun r = BothWalks(args);
    EXPECT_EQ(r.exitCode, 0) << Joined(c.args) << r.err;
    // Within one START the order is the walk's (the folders as they are read).
    EXPECT_EQ(Joined(Sorted(Split(r.out, '\0'))), Joined(Sorted(c.paths))) << Joined(c.args);
  }
  // Equal names across STARTs: those of each START in the order the STARTs were given.
  std::vector<std::string> aAlone = Split(Find({"-m0", "-s", "n", A}).out, '\0');
  EXPECT_EQ(Joined(Split(Find({"-m0", "-s", "n", A, B}).out, '\0')),
            Joined(plus(aAlone, {B + "/n"})));
  EXPECT_EQ(Joined(Split(Find({"-m0", "-s", "n", B, A}).out, '\0')),
            Joined(plus({B + "/n"}, aAlone)));
}

// Every START is checked before anything is walked: one that does not exist or is no
// folder ends the run with status 2, named, and nothing on standard output.
TEST(CliStarts, EveryStartIsCheckedFirst) {
  TempDir t("starts");
  t.Dir("a");
  t.File("a/n");
  t.File("f");
  const std::string R = RealPath(t.path());
  struct Case {
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {{R + "/a", R + "/none"}, "cannot enter '"},
      {{R + "/none", R + "/a"}, "/none': no such directory"},
      {{R + "/a", R + "/f"}, "/f': not a directory"},
      {{R + "/a", ""}, "START is empty"},
      {{"--all", R + "/a"}, "--all takes no START"},
  };
  for (const Case& c : cases) {
    FindRun r = Find(c.args);
    EXPECT_EQ(r.exitCode, 2) << Joined(c.args) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << Joined(c.args);
  }
}

// STARTs on two drives (folders of the test's drive table): one set of groups over
// both, each START with its own drive letter in the program form.
TEST(CliStarts, StartsOnTwoDrives) {
  TempTree c("c"), d("d");
  c.Dir("x");
  c.File("x/Song.mp3", "12345");
  d.File("song.MP3");
  d.File("solo");
  const std::string C = RealPath(c.path()), D = RealPath(d.path());
  FindRun r = BothWalks({"--tsv", C + "/x", D, C + "/x/"}, C + "\n" + D);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string want = "name\tpath\tnative\tsize\tdate\ttime\tgroup\ttype\n";
  for (const auto& [name, folder, native] :
       std::vector<std::array<std::string, 3>>{{"Song.mp3", "C:\\\\x\\\\", C + "/x/Song.mp3"},
                                               {"song.MP3", "D:\\\\", D + "/song.MP3"}}) {
    struct stat st;
    ASSERT_EQ(lstat(native.c_str(), &st), 0);
    char stamp[32];
    struct tm tm;
    gmtime_r(&st.st_mtime, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d\t%H:%M:%S", &tm);
    want += name + "\t" + folder + "\t" + native + "\t" + std::to_string(st.st_size) + "\t" +
            stamp + "\t1\tf\n";
  }
  EXPECT_EQ(r.out, want);
}

// The same folder through a bind mount, a START inside a bound folder and a bind mount
// of a folder that another START's walk reaches are walked once; a START on a mount
// below another START (data/mnt2, where a folder from elsewhere is bound: the outer
// walk never enters a mount) is walked on its own. Real mounts in a private mount
// namespace.
TEST(CliStarts, BindMountsAndMountsBelowAStart) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // On the build's file system, which the drive table lists (a temporary folder may be
  // on a tmpfs, which it does not).
  const std::string M = std::string(KORVEL_ARTIFACT_DIR) + "/starts-" + std::to_string(getpid());
  RemoveTree(M);
  std::string make = "mkdir -p";
  for (const char* d : {"/data/sub", "/data/mnt", "/data/mnt2", "/bind", "/other"})
    make += " " + M + d;
  for (const char* f : {"/data/n", "/data/sub/n", "/other/n"}) make += " && touch " + M + f;
  ASSERT_EQ(system(make.c_str()), 0);
  std::string mounts = "mount --make-rprivate /";
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"/data", "/bind"}, {"/other", "/data/mnt2"}, {"/data/sub", "/data/mnt"}})
    mounts += " && mount --bind " + M + from + " " + M + to;
  struct Case {
    std::string starts;
    std::vector<std::string> paths;  // in any order
  } cases[] = {
      {M + "/data " + M + "/bind", {M + "/data/n", M + "/data/sub/n"}},
      {M + "/bind/sub " + M + "/data", {M + "/data/n", M + "/data/sub/n"}},
      {M + "/bind " + M + "/data/sub", {M + "/bind/n", M + "/bind/sub/n"}},
      {M + "/data " + M + "/data/mnt2", {M + "/data/n", M + "/data/mnt2/n", M + "/data/sub/n"}},
      // A bind mount of a folder that the walk of another START reaches.
      {M + "/data " + M + "/data/mnt", {M + "/data/n", M + "/data/sub/n"}},
      {M + "/data/mnt " + M + "/data", {M + "/data/n", M + "/data/sub/n"}},
      {M + "/data/mnt " + M + "/bind/sub", {M + "/data/mnt/n"}},
  };
  for (const Case& c : cases) {
    TempDir io("io");
    int rc = RunToFiles({"/bin/sh", "-c",
                         "unshare -m sh -c '" + mounts +
                             " || exit 99; exec " KORVEL_FIND_PATH " -m0 -s n " + c.starts + "'"},
                        io / "out", io / "err", {"TZ=UTC"});
    if (rc == 99) GTEST_SKIP() << "cannot mount here: " << FileBytes(io / "err");
    EXPECT_EQ(rc, 0) << c.starts << ": " << FileBytes(io / "err");
    EXPECT_EQ(Joined(Sorted(Split(FileBytes(io / "out"), '\0'))), Joined(Sorted(c.paths)))
        << c.starts;
  }
  RemoveTree(M);
}

// --min-size and --max-size: a file outside the range is no part of the search, so a
// group counts only the files inside it, in both walks and in matching mode; the
// bounds are inclusive, the units binary (k, KiB) or decimal (kB); a link counts
// its own size.
TEST(CliStarts, SizeRangeBeforeTheGroups) {
  TempDir t("sizes");
  t.Dirs("a");
  t.Dirs("b");
  t.Dirs("c");
  for (const auto& [rel, cb] : std::vector<std::pair<std::string, size_t>>{{"a/e", 0},
                                                                           {"b/e", 0},
                                                                           {"a/g", 99},
                                                                           {"b/g", 100},
                                                                           {"c/g", 101},
                                                                           {"a/k", 1000},
                                                                           {"b/k", 1024},
                                                                           {"c/k", 1025}})
    t.File(rel, std::string(cb, 'x'));
  ASSERT_EQ(symlink("../b/k", (t / "a/l").c_str()), 0);  // its own size: 6 bytes
  t.File("b/l", std::string(2000, 'x'));
  const std::string R = RealPath(t.path());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;  // below R: every file in the range, in any order
  } cases[] = {
      {{"--min-size", "0"},
       {"/a/e", "/b/e", "/a/g", "/b/g", "/c/g", "/a/k", "/b/k", "/c/k", "/a/l", "/b/l"}},
      {{"--max-size", "0"}, {"/a/e", "/b/e"}},
      {{"--min-size", "100", "--max-size=100"}, {"/b/g"}},
      {{"--min-size", "100", "--max-size", "101"}, {"/b/g", "/c/g"}},
      {{"--min-size", "99", "--max-size", "100"}, {"/a/g", "/b/g"}},
      {{"--min-size=1k"}, {"/b/k", "/c/k", "/b/l"}},
      {{"--min-size=1001", "--max-size", "1023"}, {}},
      {{"--min-size=1kB", "--max-size", "1KiB"}, {"/a/k", "/b/k"}},
      {{"--min-size=1000b", "--max-size", "1k"}, {"/a/k", "/b/k"}},
      {{"--min-size", "1", "--max-size", "6"}, {"/a/l"}},  // the link, without its group
      {{"--min-size", "6", "--max-size", "2000"},
       {"/a/g", "/b/g", "/c/g", "/a/k", "/b/k", "/c/k", "/a/l", "/b/l"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> all;
    for (const std::string& p : c.paths) all.push_back(R + p);
    // Duplicates: the files of the range whose name another file of the range has.
    std::vector<std::string> dups;
    for (const std::string& p : all)
      if (std::count_if(all.begin(), all.end(), [&](const std::string& q) {
            return q.substr(q.rfind('/')) == p.substr(p.rfind('/'));
          }) > 1)
        dups.push_back(p);
    for (bool matching : {false, true}) {
      std::vector<std::string> args{matching ? "-m0" : "-0"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(R);
      FindRun r = BothWalks(args);
      EXPECT_EQ(r.exitCode, 0) << Joined(args) << r.err;
      EXPECT_EQ(Joined(Sorted(Split(r.out, '\0'))), Joined(Sorted(matching ? all : dups)))
          << Joined(args);
    }
  }
}
